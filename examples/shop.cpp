// shop: a first program on the table interface. It keeps database "shop"
// with a table of orders, adds five orders the first time it runs, finds
// one by its id, deletes another and lists the rest in customer order. The
// session dictionary ("kvdbdict.fsd") and the database ("shop.fdd") live in
// the current directory, beside the table's files. Run it again there and
// it finds database and table, adds nothing and lists the same four.
//
// Every call that fails prints its name and code, and the program exits 1.
#include <cstdio>
#include <cstdlib>

#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/database.h"
#include "tableapi/table.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"
#include "tableapi/record.h"
#include "tableapi/fieldset.h"
#include "tableapi/fieldget.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"

namespace {

// The fields of "orders", by number, and its indexes.
constexpr int32_t kId = 0, kCustomer = 1, kAmount = 2;
constexpr int32_t kById = 0, kByCustomer = 1;
constexpr int32_t kEndOfIndex = 101;   // a find or move past the last key, an unknown name
constexpr int32_t kFilesExist = 19;

struct Order {
    int32_t id;
    const char* customer;
    int32_t cents;
};
constexpr Order kOrders[] = {
    {1, "Mills", 1250}, {2, "Abbott", 4999}, {3, "Kerr", 725}, {4, "Dunn", 31400}, {5, "Abbott", 1000},
};

void check(const char* call, int32_t code)
{
    if (code != 0) {
        std::printf("%s failed: %d\n", call, code);
        std::exit(1);
    }
}

template <typename T>
T* check_made(const char* call, T* object, void* owner)
{
    if (object == nullptr)
        check(call, owner != nullptr ? kvdbGetError(owner) : KVDBRET_NOMEMORY);
    return object;
}

// Defines and creates "orders": id unique, customer with duplicates, amount.
void create_orders(kvdbTable* table)
{
    kvdbField* id = check_made("kvdbAddField", kvdbAddField(table, "id", KV_INT4, 4), table);
    kvdbField* customer = check_made("kvdbAddField", kvdbAddField(table, "customer", KV_FSTRING, 32), table);
    check_made("kvdbAddField", kvdbAddField(table, "amount", KV_MONEY, 4), table);
    kvdbIndex* byId = check_made("kvdbAddIndex", kvdbAddIndex(table, "orders_id", 0, 0, 0), table);
    check_made("kvdbAddSegment", kvdbAddSegment(byId, id, 12), table);
    kvdbIndex* byCustomer = check_made("kvdbAddIndex", kvdbAddIndex(table, "orders_customer", 0, 1, 0), table);
    check_made("kvdbAddSegment", kvdbAddSegment(byCustomer, customer, 12), table);
    check("kvdbCreateTable", kvdbCreateTable(table, "orders", 0));
}

void print_order(kvdbRecord* record)
{
    int32_t id = 0;
    char customer[33] = {};
    char amount[32] = {};
    check("kvdbRecordGetFieldAsSigned", kvdbRecordGetFieldAsSigned(record, kId, &id));
    check("kvdbRecordGetFieldAsString", kvdbRecordGetFieldAsString(record, kCustomer, customer, sizeof customer));
    check("kvdbRecordGetFieldAsString", kvdbRecordGetFieldAsString(record, kAmount, amount, sizeof amount));
    std::printf("  order %d  %-8s %8s\n", id, customer, amount);
}

// Positions the record on the order with that id: 0 or kEndOfIndex.
int32_t find_order(kvdbRecord* record, int32_t id)
{
    check("kvdbRecordSetIndex", kvdbRecordSetIndex(record, kById));
    check("kvdbRecordClear", kvdbRecordClear(record));
    check("kvdbRecordSetFieldAsSigned", kvdbRecordSetFieldAsSigned(record, kId, id));
    const int32_t code = kvdbRecordFind(record, KVDB_FIND_EQ);
    if (code != kEndOfIndex)
        check("kvdbRecordFind", code);
    return code;
}

} // namespace

int main()
{
    int32_t error = 0;
    kvdbSession* session = kvdbSessionAlloc(kvdbSessionOwnDictionary, &error);
    check("kvdbSessionAlloc", session != nullptr ? 0 : error);
    // the session dictionary: made by the first run, found by the next
    const int32_t made = kvdbSessionCreateDictionary(session, nullptr, nullptr, nullptr);
    if (made != kFilesExist)
        check("kvdbSessionCreateDictionary", made);
    check("kvdbSessionLogon", kvdbSessionLogon(session, nullptr, nullptr, nullptr));

    const int32_t created = kvdbDatabaseCreate(session, "shop", nullptr);
    if (created != kFilesExist && created != KVDBRET_DBEXISTS)
        check("kvdbDatabaseCreate", created);
    std::printf("database shop %s\n", created == 0 ? "created" : "found");
    kvdbDatabase* database = check_made("kvdbDatabaseAlloc", kvdbDatabaseAlloc(session), session);
    check("kvdbDatabaseConnect", kvdbDatabaseConnect(database, "shop"));

    kvdbTable* table = check_made("kvdbTableAlloc", kvdbTableAlloc(database), database);
    const int32_t opened = kvdbOpenTable(table, "orders", 0);
    const bool fresh = opened == kEndOfIndex || opened == KVDBRET_NOTFOUND;
    if (fresh) {
        create_orders(table);
        check("kvdbOpenTable", kvdbOpenTable(table, "orders", 0));
    } else {
        check("kvdbOpenTable", opened);
    }
    std::printf("table orders %s\n", fresh ? "created" : "found");

    kvdbRecord* record = check_made("kvdbRecordAlloc", kvdbRecordAlloc(table), table);
    for (const Order& order : kOrders) {
        if (!fresh)
            break;
        check("kvdbRecordClear", kvdbRecordClear(record));
        check("kvdbRecordSetFieldAsSigned", kvdbRecordSetFieldAsSigned(record, kId, order.id));
        check("kvdbRecordSetFieldAsString", kvdbRecordSetFieldAsString(record, kCustomer, order.customer));
        check("kvdbRecordSetFieldAsMoney", kvdbRecordSetFieldAsMoney(record, kAmount, order.cents));
        check("kvdbRecordWrite", kvdbRecordWrite(record));
        std::printf("added order %d\n", order.id);
    }

    std::printf("find order 3:\n");
    if (find_order(record, 3) == 0)
        print_order(record);
    if (find_order(record, 4) == 0) {
        check("kvdbRecordDelete", kvdbRecordDelete(record));
        std::printf("deleted order 4\n");
    } else {
        std::printf("order 4 is gone\n");
    }

    std::printf("orders by customer:\n");
    check("kvdbRecordSetIndex", kvdbRecordSetIndex(record, kByCustomer));
    for (int32_t code = kvdbRecordFirst(record); code != kEndOfIndex; code = kvdbRecordNext(record)) {
        check("kvdbRecordFirst/Next", code);
        print_order(record);
    }

    kvdbRecordFree(record);
    check("kvdbCloseTable", kvdbCloseTable(table));
    kvdbTableFree(table);
    check("kvdbDatabaseDisconnect", kvdbDatabaseDisconnect(database));
    kvdbDatabaseFree(database);
    check("kvdbSessionLogout", kvdbSessionLogout(session));
    kvdbSessionFree(session);
    return 0;
}
