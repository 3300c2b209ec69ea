// Logging for the library: every line goes through the platform log call with
// the same level, module, tag and option. Gated lines test their switch
// first, so nothing is formatted for a line whose switch is off.
#ifndef TRL_BASE_TRL_LOG_H
#define TRL_BASE_TRL_LOG_H

#include "trl/records.h"
#include "zt_log.h"

namespace trl::detail {

constexpr int kLogLevel = 7;  // syslog debug
constexpr const char *kLogModule = "UNKNOW_MODULE";
constexpr const char *kLogTag = "DEBUG";
constexpr int kLogOption = 2;

// The switches are single bytes written by the loop thread and read anywhere
// without the lock; relaxed atomic access keeps that well defined.
inline bool msg_debug_on() { return __atomic_load_n(&g_trl_top.msg_debug, __ATOMIC_RELAXED) != 0; }
inline bool detail_debug_on() { return __atomic_load_n(&g_trl_top.detail_debug, __ATOMIC_RELAXED) != 0; }
inline void set_msg_debug(uint8_t v) { __atomic_store_n(&g_trl_top.msg_debug, v, __ATOMIC_RELAXED); }
inline void set_detail_debug(uint8_t v) { __atomic_store_n(&g_trl_top.detail_debug, v, __ATOMIC_RELAXED); }

}  // namespace trl::detail

// Always logged.
#define TRL_LOG(...) \
    printk_syslog_ext(trl::detail::kLogLevel, trl::detail::kLogModule, trl::detail::kLogTag, \
                      trl::detail::kLogOption, __VA_ARGS__)
// Logged only while detail_debug is set.
#define TRL_LOG_DETAIL(...)                                   \
    do {                                                      \
        if (trl::detail::detail_debug_on()) TRL_LOG(__VA_ARGS__); \
    } while (0)
// Logged only while msg_debug is set.
#define TRL_LOG_MSG(...)                                   \
    do {                                                   \
        if (trl::detail::msg_debug_on()) TRL_LOG(__VA_ARGS__); \
    } while (0)

#endif  // TRL_BASE_TRL_LOG_H
