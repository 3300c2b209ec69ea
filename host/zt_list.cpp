// Host stand-in of the platform's minimal pending list: a singly linked list
// with head, tail and count, whose nodes the list allocates and frees while
// their data stays the caller's.
#include "zt_message_client.h"

#include <new>

extern "C" {

zt_list_node *list_add_node(zt_list *list, void *data) {
    if (list == nullptr) return nullptr;
    auto *node = new (std::nothrow) zt_list_node{nullptr, data};
    if (node == nullptr) return nullptr;
    if (list->tail != nullptr)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
    return node;
}

void list_delete_node(zt_list *list, zt_list_node *node) {
    if (list == nullptr || node == nullptr) return;
    zt_list_node *prev = nullptr;
    zt_list_node *cur = list->head;
    while (cur != nullptr && cur != node) {
        prev = cur;
        cur = cur->next;
    }
    if (cur == nullptr) return;  // not ours: freeing it could free it twice
    if (prev != nullptr)
        prev->next = node->next;
    else
        list->head = node->next;
    if (list->tail == node) list->tail = prev;
    --list->count;
    delete node;
}

}  // extern "C"
