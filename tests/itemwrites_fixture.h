// Fixture of the instruct write, reindex and delete tests: the item and document procedures of the
// test server (the "items-writes" family over ITEMS, DOCUMENTS and PARTS) with three items and three
// documents in place, and instruct records that name them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents_fixture.h"
#include "items/instruct.h"

namespace writetest {

using namespace doctest;
using zorls::Row;
using zorls::StoredItem;

// Item types of the server and their classes.
constexpr int32_t kResourceType = 500;  // class 1
constexpr int32_t kPlainType = 600;     // class 0
constexpr int32_t kDocType = 700;       // class 0
constexpr int32_t kPartType = 800;      // class 3

inline std::string itemId(int i) { return "ITEM-" + std::to_string(i); }
inline std::string docId(int i) { return "DOC-" + std::to_string(i); }
inline std::string partId(int i) { return "PART-" + std::to_string(i); }

// What the server holds before a test: ITEM-i (version 1, on resource manager 4, collection 6),
// DOC-i (version 1, root "ROOT-i") with one part PART-i (version 1, number 1).
inline StoredItem storedItem(int i) {
    StoredItem s;
    s.id = itemId(i);
    s.itemType = kResourceType;
    s.compType = 520;
    s.compId = "CMP-" + std::to_string(i);
    s.rmCode = 4;
    s.collCode = 6;
    return s;
}

// Three of each record, record i naming ITEM-i, DOC-i and PART-i; every item with the create fields
// asks for a token on resource manager 4, collection 6.
struct Batch {
    _ZOR_CREATE_BASEITEM_INSTRUCT bases[3]{}, docBases[3]{}, partBases[3]{};
    _ZOR_CREATE_ITEM_INSTRUCT items[3]{}, docItems[3]{}, partItems[3]{};
    _ZOR_UPDATE_ITEM_INSTRUCT updates[3]{}, docUpdates[3]{}, partUpdates[3]{};
    _ZOR_PART_INSTRUCT newParts[3]{}, changedParts[3]{};
    _ZOR_CREATE_DOCPART_INSTRUCT newDocs[3]{};
    _ZOR_UPDATE_DOCPART_INSTRUCT changedDocs[3]{};
    short classes[3] = {1, 1, 1};     // of the items
    short docClasses[3] = {0, 0, 0};  // of the documents

    Batch() {
        for (int i = 0; i < 3; ++i) {
            bases[i] = {"8.1", 1, kResourceType, 510, 520, 0, 40, 0, "", "", 1, 0, nullptr};
            docBases[i] = {"8.1", 2, kDocType, 710, 720, 0, 40, 0, "", "", 1, 0, nullptr};
            partBases[i] = {"8.1", 3, kPartType, 810, 820, 0, 41, 0, "", "", 1, 0, nullptr};
            std::strcpy(bases[i].szItemID, itemId(i).c_str());
            std::strcpy(docBases[i].szItemID, docId(i).c_str());
            std::strcpy(partBases[i].szItemID, partId(i).c_str());
            items[i] = {&bases[i], 1, 4, 6, 0, nullptr, 0, nullptr};
            docItems[i] = {&docBases[i], 0, 0, 0, 0, nullptr, 0, nullptr};
            partItems[i] = {&partBases[i], 1, 4, 6, 0, nullptr, 0, nullptr};
            updates[i] = {&items[i], 2, 1};
            docUpdates[i] = {&docItems[i], 2, 1};
            partUpdates[i] = {&partItems[i], 2, 1};
            newParts[i] = {ACTION_ADD, 1, &partItems[i], nullptr, nullptr};
            changedParts[i] = {ACTION_UPDATE, 1, nullptr, &partUpdates[i], nullptr};
            newDocs[i] = {&docItems[i], 1, &newParts[i]};
            changedDocs[i] = {&docUpdates[i], 1, &changedParts[i]};
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
};

class ItemWritesTest : public DocumentsTest {
protected:
    void resetServer() override {
        DocumentsTest::resetServer();
        server.setTable("ITEMTYPECLASSES", {{kResourceType, 1}, {kPlainType, 0}, {kDocType, 0}, {kPartType, 3}});
        std::vector<Row> items, docs, parts;
        for (int i = 0; i < 3; ++i) {
            items.push_back(storedItem(i).row());
            docs.push_back({docId(i), 1, kDocType, 720, "ROOT-" + std::to_string(i)});
            parts.push_back({docId(i), partId(i), "PC-" + std::to_string(i), 1, 1, kPartType, 820});
        }
        server.setTable("ITEMS", items);
        server.setTable("DOCUMENTS", docs);
        server.setTable("PARTS", parts);
    }

    // The ITEMS rows of an id, in order.
    std::vector<StoredItem> itemRows(const std::string& id) const {
        std::vector<StoredItem> rows;
        for (const Row& r : server.table("ITEMS"))
            if (StoredItem::from(r).id == id) rows.push_back(StoredItem::from(r));
        return rows;
    }
    bool hasDocument(const std::string& id) const {
        for (const Row& r : server.table("DOCUMENTS"))
            if (r[0].bytes() == id) return true;
        return false;
    }
    // No malformed stream reached the server and every call ended its transaction.
    void expectCleanServer() const {
        EXPECT_TRUE(server.streamErrors().empty()) << server.streamErrors().front();
        EXPECT_EQ(server.log().unendedCalls(), "");
    }
};

}  // namespace writetest
