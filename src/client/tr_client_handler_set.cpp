// The handlers that tr_client_handler_create made. Only they carry the side
// block (outbound queue, read-ahead slots) behind their record; a handler
// that a caller built itself ends at its record, and reaching past it would
// read and write memory that is not ours. The set is a list threaded through
// the side blocks, so entering a handler allocates nothing.
#include <atomic>
#include <mutex>

#include "client/tr_client_internal.h"

namespace trl::detail {
namespace {

// Guards g_first and every next_created link; taken with or without the
// library lock held, and nothing else is taken under it.
std::mutex g_set_mu;
tr_client_handler *g_first = nullptr;
// The handler created last and not yet freed: the library's own in practice,
// found without the mutex.
std::atomic<tr_client_handler *> g_current{nullptr};

HandlerSide *block_of(tr_client_handler *handler) {
    return reinterpret_cast<HandlerSide *>(reinterpret_cast<char *>(handler) + kSideOffset);
}

}  // namespace

HandlerSide *side_of(tr_client_handler *handler) {
    if (handler == nullptr) return nullptr;
    if (handler == g_current.load(std::memory_order_acquire)) return block_of(handler);
    std::lock_guard<std::mutex> guard(g_set_mu);
    for (tr_client_handler *h = g_first; h != nullptr; h = block_of(h)->next_created)
        if (h == handler) return block_of(h);
    return nullptr;
}

void note_handler_created(tr_client_handler *handler) {
    std::lock_guard<std::mutex> guard(g_set_mu);
    block_of(handler)->next_created = g_first;
    g_first = handler;
    g_current.store(handler, std::memory_order_release);
}

void note_handler_freed(tr_client_handler *handler) {
    std::lock_guard<std::mutex> guard(g_set_mu);
    for (tr_client_handler **link = &g_first; *link != nullptr; link = &block_of(*link)->next_created) {
        if (*link != handler) continue;
        *link = block_of(handler)->next_created;
        break;
    }
    // Cleared before the block is freed, so that memory reused for another
    // record is never taken for this handler.
    if (g_current.load(std::memory_order_relaxed) == handler) g_current.store(g_first, std::memory_order_release);
}

}  // namespace trl::detail
