// Table-interface objects for tests, built as the allocators build them:
// a zero-filled block of the layer with its kind code, the chosen parent
// links, the parent's callback slots copied and the object entered in its
// owner's list. The builder owns every block it made and frees them (with
// their lists and texts) when it goes out of scope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tableapi/handles.h"

class HandleBuilder {
public:
    HandleBuilder() = default;
    ~HandleBuilder();
    HandleBuilder(const HandleBuilder&) = delete;
    HandleBuilder& operator=(const HandleBuilder&) = delete;

    // A session on the named engine instance (empty: the current one).
    kvdbSession* session(const std::string& instance = "");
    kvdbDatabase* database(kvdbSession* session);
    // A table of the database, or of the session when database is null.
    kvdbTable* table(kvdbSession* session, kvdbDatabase* database = nullptr);
    // A record of the table (its session and database taken from the table).
    kvdbRecord* record(kvdbTable* table);
    kvdbIndex* index(kvdbTable* table);
    kvdbField* field(kvdbTable* table);
    kvdbSegment* segment(kvdbIndex* index);
    kvdbResource* resource();
    kvdbCriteriaSet* criteria(kvdbTable* table);
    kvdbCriteriaItem* criteria_item(kvdbCriteriaSet* set, kvdbField* field);
    kvdbSessionAux* session_aux(kvdbSession* session);
    kvdbTableAux* table_aux(kvdbTable* table, kvdbSessionAux* aux);
    // A block whose kind word holds any value (an unknown kind).
    void* raw(uint16_t kind);

    // A text of the layer owned by the builder (kvdbStrDup).
    char* text(const std::string& value);

private:
    void* block(int32_t size, uint16_t kind);
    std::vector<void*> blocks_;
    std::vector<struct PtrArray*> lists_;
    std::vector<char*> texts_;
};
