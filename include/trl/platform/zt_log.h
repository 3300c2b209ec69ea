/* Log and trace calls of the device platform's general library.
 * The library logs every line through printk_syslog_ext and records two
 * transport trace points through pal_trace_sf. On a development host the
 * stand-ins in host/ provide them (library trl_host_platform). */
#ifndef ZT_LOG_H
#define ZT_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZT_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#define ZT_PLATFORM_API __attribute__((visibility("default")))
#else
#define ZT_PRINTF_LIKE(fmt, args)
#define ZT_PLATFORM_API
#endif

/* Formats and writes one log line. Thread-safe; the text (and every text
 * argument) has been used before the call returns. */
ZT_PLATFORM_API void printk_syslog_ext(int level, const char *module, const char *tag, int option,
                                       const char *format, ...) ZT_PRINTF_LIKE(5, 6);

/* Records one trace point. */
ZT_PLATFORM_API void pal_trace_sf(int first, const char *file, int line);

/* Host additions: receivers for log lines and trace points. A NULL function
 * restores the default receiver (syslog, or what ZT_LOG selects:
 * ZT_LOG=stderr writes lines to standard error, ZT_LOG=off drops them). */
typedef void (*zt_log_sink_fn)(void *ctx, int level, const char *module, const char *tag, int option,
                               const char *text);
ZT_PLATFORM_API void zt_log_set_sink(zt_log_sink_fn fn, void *ctx);

typedef void (*zt_trace_sink_fn)(void *ctx, int first, const char *file, int line);
ZT_PLATFORM_API void zt_trace_set_sink(zt_trace_sink_fn fn, void *ctx);

/* Host addition: the recent-lines copy. Every line that goes to the default
 * receiver (syslog or ZT_LOG=stderr, not ZT_LOG=off nor an installed
 * receiver) is also appended to $TMPDIR/ZT_LOG_RECENT_DIR/<pid>, mode 0600 in
 * a directory of mode 0700, which is renamed to <pid>.1 and begun anew before
 * it would grow past ZT_LOG_RECENT_CAP bytes. `trctl show` reads a client's
 * show output there. */
#define ZT_LOG_RECENT_DIR "tr/log"
#define ZT_LOG_RECENT_CAP 262144

#ifdef __cplusplus
}
#endif

#endif /* ZT_LOG_H */
