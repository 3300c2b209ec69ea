/* A minimal application: initialise against an event loop (no server is
 * running, so the library just schedules its reconnect), store one range
 * and ask it a question. */
#include <stdio.h>
#include <string.h>
#include <trl.h>
#include <trl/tr_protocol.h>

static trl_mibtime hm(int hour, int minute) {
    trl_mibtime t;
    memset(&t, 0, sizeof t);
    t.octet[4] = (uint8_t)hour;
    t.octet[5] = (uint8_t)minute;
    return t;
}

int main(void) {
    struct zt_thread_master *loop = zt_thread_master_create();
    trl_mibtime from, to, now;
    trl_period weekdays;
    int32_t code = -1;
    int answer;

    if (loop == NULL || trl_init("consumer", loop) != 0) {
        fprintf(stderr, "init failed\n");
        return 1;
    }
    memset(&from, 0, sizeof from);
    memset(&to, 0xff, sizeof to);
    memset(&weekdays, 0, sizeof weekdays);
    weekdays.type = TRL_PERIOD_DAYS;
    weekdays.weekdays = 0x1f;
    weekdays.start = hm(8, 0);
    weekdays.end = hm(17, 30);

    pthread_mutex_lock(&g_trl_top.lock);
    trl_create_time_range("office", &from, &to);
    trl_create_period("office", &weekdays, &code);
    now = hm(10, 0);
    now.octet[0] = 0x07; now.octet[1] = 0xea; now.octet[2] = 1; now.octet[3] = 5; /* 2026-01-05 */
    answer = trl_is_datetime_in_time_range("office", &now, 1);
    pthread_mutex_unlock(&g_trl_top.lock);

    printf("office inside at 10:00 Monday: %d\n", answer);
    /* The protocol header installs beside trl.h and names the server's socket. */
    if (strcmp(TR_SERVER_SOCKET_SUFFIX, "/tr/.trserv") != 0) return 1;
    return code == 0 && answer == 0 ? 0 : 1;
}
