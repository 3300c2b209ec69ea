// Pending list stand-in: unlinking keeps head, tail and count right wherever
// the node sits, and a node from elsewhere is left alone.
#include <gtest/gtest.h>

#include <vector>

#include "zt_message_client.h"

namespace {

// Drives the list through appends, deletions and a forward walk, then compares the remaining
// values, ends and count with what is expected. Nodes hold pointers to the tests' own local ints,
// which this helper reads back through data, so those variables must outlive their nodes. The
// second helper deletes from the head until none is left.
std::vector<int> contents(const zt_list &list) {
    std::vector<int> out;
    for (zt_list_node *n = list.head; n != nullptr; n = n->next) out.push_back(*static_cast<int *>(n->data));
    return out;
}

void empty(zt_list &list) {
    while (list.head != nullptr) list_delete_node(&list, list.head);
}

TEST(PendingList, DeleteAtEveryPositionKeepsTheListConsistent) {
    int values[3] = {1, 2, 3};
    struct Case {
        int remove;                // index of the node to delete
        std::vector<int> remains;  // then 9 is appended to check the tail
    };
    // Index 0 removes the head, 1 the middle node and 2 the tail. In the last case 1, 2, 3 becomes
    // 1, 2, and the appended 9 must link after 2, which fails if tail still names the deleted
    // node.
    for (const Case &c : {Case{0, {2, 3, 9}}, Case{1, {1, 3, 9}}, Case{2, {1, 2, 9}}}) {
        SCOPED_TRACE(c.remove);
        zt_list list{};
        zt_list_node *nodes[3];
        for (int i = 0; i < 3; ++i) ASSERT_NE(nullptr, nodes[i] = list_add_node(&list, &values[i]));
        list_delete_node(&list, nodes[c.remove]);
        EXPECT_EQ(2u, list.count);
        int nine = 9;
        ASSERT_NE(nullptr, list_add_node(&list, &nine));
        EXPECT_EQ(c.remains, contents(list));
        EXPECT_EQ(&nine, list.tail->data);
        empty(list);
        EXPECT_EQ(nullptr, list.tail);
        EXPECT_EQ(0u, list.count);
    }
}

TEST(PendingList, WalkThatReadsTheNextLinkBeforeDeletingEmptiesTheList) {
    zt_list list{};
    int values[4] = {};
    for (int &v : values) ASSERT_NE(nullptr, list_add_node(&list, &v));
    for (zt_list_node *n = list.head, *next; n != nullptr; n = next) {
        // Once deleted, n must not be read again, so the loop steps by this saved link.
        next = n->next;
        list_delete_node(&list, n);
    }
    EXPECT_EQ(nullptr, list.head);
    EXPECT_EQ(nullptr, list.tail);
    EXPECT_EQ(0u, list.count);
}

TEST(PendingList, NodeOfAnotherListIsLeftAlone) {
    zt_list a{}, b{};
    int x = 1, y = 2;
    list_add_node(&a, &x);
    zt_list_node *foreign = list_add_node(&b, &y);
    // The node is both head and tail of b, so unlinking it as a's own could clear a's ends or
    // lower its count.
    list_delete_node(&a, foreign);
    list_delete_node(&a, nullptr);
    EXPECT_EQ(1u, a.count);
    EXPECT_EQ(std::vector<int>({1}), contents(a));
    EXPECT_EQ(std::vector<int>({2}), contents(b));
    empty(a);
    empty(b);
}

}  // namespace
