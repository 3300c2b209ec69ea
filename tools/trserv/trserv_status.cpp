// What the service manager is told: readiness, a status line with what is
// served, and the reload protocol's RELOADING=1 ... READY=1.
#include "trserv_server.h"

#include <ctime>

#include "trserv_log.h"
#include "trserv_notify.h"

namespace trl::tools {

std::string Server::status_text() const {
    std::string text = "serving " + counted(schedule_.ranges.size(), "time range") + " from " +
                       options_.schedule_path + ", " + counted(clients_.size(), "client");
    if (!reload_failure_.empty()) text += "; the last reload failed: " + reload_failure_;
    return text;
}

void Server::notify(const std::string &fields) {
    const std::string lost = trserv_notify(fields);
    // A manager that cannot be reached is said once, not at every notice.
    if (!lost.empty() && lost != notify_failure_)
        log_line("cannot notify the service manager: %s", lost.c_str());
    notify_failure_ = lost;
}

void Server::notify_ready() {
    told_status_ = status_text();
    notify("READY=1\nSTATUS=" + told_status_);
}

void Server::notify_reloading() {
    // The newer reload protocol dates the start of a reload on the
    // monotonic clock, in microseconds.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long usec = static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    notify("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void Server::tell_status() {
    const std::string now = status_text();
    if (now == told_status_) return;
    told_status_ = now;
    notify("STATUS=" + now);
}

}  // namespace trl::tools
