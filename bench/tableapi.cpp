// Records through the table interface against the same work done through
// the ISAM calls directly, and against SQLite, same run, same directory.
// The table: {id INT4 unique, name FSTRING(32) with duplicates, qty INT4,
// price MONEY, day DATE, note STRING of 0 to 200 bytes} (variable-length
// records, the hidden "$ROWID$" kept, no "$RECBYT$"), KV_BENCH_RECORDS rows
// (default 100,000). The works, in this order on every side:
//   adds       - clear, set the six fields through the typed setters, write
//                (one new record each);
//   scan id    - first, then next to the end, by id;
//   scan name  - the same by name;
//   finds      - every id once, in a random order, found by key;
//   rewrites   - every id once, in another random order: find, qty + 1,
//                write;
//   typed scan - by id, reading id and qty as signed, price as money, name
//                and note as text and day as a date through the getters;
//   text scan  - by id, every field read as text (the session's date
//                format, money as units and two decimals);
//   updates    - every id once, in a third random order: find by id, set
//                qty, price, name and a note that grows (even turns) or
//                shrinks (odd turns) through the setters, write.
// The ISAM side runs each work on a table of its own made by the same
// create: images built by hand at the definition's offsets, kvAddVarRecord,
// kvReadFirstVar / kvReadNextVar, kvReadEqualVar and kvRewriteVarRecord,
// keys passed in their stored form; in the typed scan, the text scan and
// the updates it decodes the image with the tests' record codec (and the
// updates encode the new image with it), making the texts with the value
// routines the getters use. SQLite uses prepared statements on the same
// columns (UNIQUE INDEX on id, INDEX on name), journal_mode=OFF,
// synchronous=OFF, locking_mode=EXCLUSIVE, our node size as its page size
// and as many cache bytes as our buffers hold, 1000 rows per transaction;
// its text scan has the SELECT make the money and date texts, its updates
// are one bound UPDATE ... WHERE id = ? each.
// Then, on the updated table, criteria, record sets and batches:
//   crit 1..5  - a criteria set {qty BETWEEN 1 AND 5} applied to the record
//                (qty is not indexed), first, then next to the end, by id;
//                the ISAM side sets the filter text the set built on the
//                data file (SETRECFILTER) and reads first / next by id, as
//                kvFilteredRead cannot step a scan (a record its filter
//                refuses leaves the current record where it was); SQLite
//                runs "WHERE qty BETWEEN ?1 AND ?2" through its id index, in
//                the order ours reads;
//   crit 1..50 - the same up to 50: about 5 % of the rows (qty is drawn
//                from 0..999, so 1..5 keeps about 0.5 %);
//   list name  - every name the table holds once, in a random order of its
//                own: the record's criteria list {name = the name},
//                prepared (the index chosen by name, the filter set, the
//                name put into the image), a record set on the whole name,
//                first, then next to its end; the ISAM side reads the
//                first duplicate with kvReadEqualVar and next while the
//                name holds; SQLite "WHERE name = ?" on its index;
//   next scan  - scan id again, on the table as the updates left it: the
//                kvdbRecordNext loop the batch scan stands beside;
//   batch scan - a mode-2 batch retrieval of the whole table by id, then
//                the record handed out one by one; the ISAM side runs the
//                same kvbatchRequest calls and reads the entries in place;
//                SQLite the scan by id; also against our next scan (goal
//                at most 0.7);
//   batch add  - the rows added to a second, empty table by a mode-5
//                batch (the same buffer size on both sides), against the
//                kvbatchRequest inserts of the same entries and SQLite's
//                bound INSERTs; its sum is a scan of that table by id,
//                untimed.
// Every side sums what it reads (the numbers, the texts' lengths and first
// and last bytes); the sums must be equal. The updates' sum is that of a
// typed scan run after them, untimed, by the same side. KV_BENCH_ROUNDS
// rounds (default 3), the sides taking turns, the fastest of each kept;
// printed: per row microseconds, ours / ISAM (goal at most 1.10), ours /
// SQLite (goal at most 1.0), the sums, the file sizes, and for the last
// six works the records each side read and the engine calls it made (ours
// counted at the table interface's engine-call table, over the reads, key
// sets, filters and batch calls).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/io_counts.h"
#include "expr/date.h"
#include "expr/money.h"
#include "files/records.h"
#include "isam/batch.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "support/record_image_codec.h"
#include "tableapi/alloc.h"
#include "tableapi/batch.h"
#include "tableapi/criteria.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fieldget.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordfilter.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordset.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/slots.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kNameLength = 32;
constexpr int32_t kNoteMax = 200;
constexpr uint32_t kIndexBuffers = 4096;   // session start numbers: nodes and data pages
constexpr uint32_t kDataBuffers = 4096;
constexpr uint32_t kNodeSectors = 32;       // 128-byte sectors: 4096-byte nodes
constexpr uint32_t kPageBytes = kNodeSectors * 128;
constexpr int kPerTransaction = 1000;

int g_records = 100000;
int g_rounds = 3;
std::string g_dir;
kvdbSession* g_session = nullptr;
int g_serial = 0;

struct Row {
    int32_t id;
    std::string name;
    int32_t qty;
    int32_t price;
    int32_t day;
    std::string note;
};

std::vector<Row> g_rows;
std::vector<int32_t> g_findOrder, g_rewriteOrder;
// The updates, in their order: the id and the new qty, price, name and note.
std::vector<Row> g_updates;
// Every name the updated table holds once, in the order the name lookups
// take them.
std::vector<std::string> g_lookupNames;
// The criteria scans: qty from 1 to each of these; the filter texts our
// criteria set builds for them (the ISAM side's texts).
constexpr int32_t kQtyLow = 1;
constexpr int32_t kQtyHigh[2] = {5, 50};
std::string g_qtyFilter[2];
// The batch buffer of both sides, bytes.
constexpr int32_t kBatchBytes = 65536;
// Records a work read, and the engine calls it made (ours: those of the
// table interface's engine-call table that are counted; the ISAM side: its
// own calls).
uint64_t g_rowsRead = 0;
uint64_t g_engineCalls = 0;

void make_rows()
{
    std::mt19937 rng(42);
    std::vector<int32_t> ids(static_cast<size_t>(g_records));
    for (int i = 0; i < g_records; ++i)
        ids[size_t(i)] = i * 7 + 1;
    std::shuffle(ids.begin(), ids.end(), rng);
    g_rows.clear();
    for (int i = 0; i < g_records; ++i) {
        Row r;
        r.id = ids[size_t(i)];
        r.name = "name" + std::to_string(rng() % 5000);
        r.qty = int32_t(rng() % 1000);
        r.price = int32_t(rng() % 100000);
        r.day = int32_t(700000 + rng() % 3650);
        r.note.assign(rng() % (kNoteMax + 1), char('a' + rng() % 26));
        g_rows.push_back(r);
    }
    g_findOrder = ids;
    std::shuffle(g_findOrder.begin(), g_findOrder.end(), rng);
    g_rewriteOrder = ids;
    std::shuffle(g_rewriteOrder.begin(), g_rewriteOrder.end(), rng);
    // the notes of even turns grow, those of odd turns shrink (an empty
    // note stays empty, a full one full)
    std::vector<size_t> order(g_rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    g_updates.clear();
    for (size_t i = 0; i < order.size(); ++i) {
        const Row& old = g_rows[order[i]];
        const size_t length = old.note.size();
        Row u;
        u.id = old.id;
        u.name = "name" + std::to_string(rng() % 5000);
        u.qty = int32_t(rng() % 1000);
        u.price = int32_t(rng() % 100000);
        u.day = old.day;
        const size_t grown = length < size_t(kNoteMax) ? length + 1 + rng() % (size_t(kNoteMax) - length) : length;
        const size_t shrunk = length > 0 ? rng() % length : 0;
        u.note.assign(i % 2 == 0 ? grown : shrunk, char('a' + rng() % 26));
        g_updates.push_back(u);
    }
    // every id is updated once: the names of the updates are the table's
    std::vector<std::string> names;
    for (const Row& u : g_updates)
        names.push_back(u.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::shuffle(names.begin(), names.end(), rng);
    g_lookupNames = std::move(names);
}

uint64_t sum_of(int32_t id, int32_t qty, int32_t price, int32_t day, uint8_t name0, size_t noteLength)
{
    return uint64_t(uint32_t(id)) + uint64_t(uint32_t(qty)) + uint64_t(uint32_t(price)) + uint64_t(uint32_t(day)) +
           name0 + noteLength;
}

// What a typed read adds up: the numbers, the texts' lengths and the name's
// first byte.
uint64_t typed_sum(int32_t id, int32_t qty, int32_t price, uint32_t day, const char* name, size_t nameLength,
                   size_t noteLength)
{
    return sum_of(id, qty, price, int32_t(day), nameLength > 0 ? uint8_t(name[0]) : 0, noteLength) + nameLength;
}

// What a text read adds up: its length, first and last bytes.
uint64_t text_sum(const char* text, size_t length)
{
    return length == 0 ? 0 : length + uint8_t(text[0]) + uint8_t(text[length - 1]) * 3u;
}

[[noreturn]] void die(const char* what, long code)
{
    std::fprintf(stderr, "bench_tableapi: %s (%ld)\n", what, code);
    std::exit(1);
}

uint64_t file_size(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// ---- the table ---------------------------------------------------------------

// Creates and opens a fresh table of the definition.
kvdbTable* new_table(std::string* name)
{
    kvdbTable* def = kvdbTableAlloc(g_session);
    kvdbFree(def->path);
    def->path = kvdbStrDup(g_dir.c_str());
    kvdbField* id = kvdbAddField(def, "id", KV_INT4, 4);
    kvdbField* nm = kvdbAddField(def, "name", KV_FSTRING, kNameLength);
    kvdbAddField(def, "qty", KV_INT4, 4);
    kvdbAddField(def, "price", KV_MONEY, 4);
    kvdbAddField(def, "day", KV_DATE, 4);
    kvdbAddField(def, "note", KV_STRING, kNoteMax + 1);
    kvdbAddSegment(kvdbAddIndex(def, "byId", 0, 0, 0), id, 8);
    kvdbAddSegment(kvdbAddIndex(def, "byName", 0, 1, 0), nm, 0);
    *name = "t" + std::to_string(++g_serial);
    if (int32_t code = kvdbCreateTable(def, name->c_str(), KVDB_CREATE_NO_RECBYT); code != 0)
        die("create", code);
    kvdbTableFree(def);
    kvdbTable* table = kvdbTableAlloc(g_session);
    kvdbFree(table->path);
    table->path = kvdbStrDup(g_dir.c_str());
    if (int32_t code = kvdbOpenTable(table, name->c_str(), 0); code != 0)
        die("open", code);
    return table;
}

// Closes the table and removes its files: the bytes they held once closed.
uint64_t drop_table(kvdbTable* table, const std::string& name)
{
    kvdbCloseTable(table);
    kvdbTableFree(table);
    const std::string dat = g_dir + "/" + name + ".dat", idx = g_dir + "/" + name + ".idx";
    const uint64_t bytes = file_size(dat) + file_size(idx);
    fs::remove(dat);
    fs::remove(idx);
    return bytes;
}

// A criteria set on the table: qty from kQtyLow to high.
kvdbCriteriaSet* qty_set(kvdbTable* table, int32_t high)
{
    kvdbCriteriaSet* set = kvdbCriteriaSetCreate(table, "qty range");
    const std::string low = std::to_string(kQtyLow), top = std::to_string(high);
    if (set == nullptr ||
        kvdbCriteriaAddItem(set, kvdbFieldGet(table, 2), low.c_str(), top.c_str(), OP_BETWEEN) == nullptr)
        die("criteria set", long(g_session->lastError));
    return set;
}

// The filter text the set of qty_set builds, on a table of its own.
std::string qty_filter_text(int32_t high)
{
    std::string name;
    kvdbTable* table = new_table(&name);
    kvdbRecord* record = kvdbRecordAlloc(table);
    kvdbCriteriaSet* set = qty_set(table, high);
    if (record == nullptr || kvdbCriteriaApply(set, record, 1, 0, 0) != 0)
        die("criteria apply", long(g_session->lastError));
    const auto* text = static_cast<const char*>(kvdbRecordGetFilter(record));
    std::string copy = text != nullptr ? text : "";
    kvdbCriteriaApply(set, record, 0, 0, 0);
    kvdbCriteriaSetFree(set);
    kvdbRecordFree(record);
    drop_table(table, name);
    return copy;
}

// ---- the engine calls of ours, counted ----------------------------------------

// The engine-call table as it was; the counted entries call through it.
KvdbEngineCalls g_uncounted;

template <typename Fn>
struct Counted;
template <typename R, typename... A>
struct Counted<R (*)(A...)> {
    template <auto Member>
    static R call(A... a)
    {
        ++g_engineCalls;
        return (g_uncounted.*Member)(a...);
    }
};

template <auto Member>
void count_calls()
{
    using Fn = std::remove_reference_t<decltype(g_kvdbEngineCalls.*Member)>;
    g_kvdbEngineCalls.*Member = &Counted<Fn>::template call<Member>;
}

// Counts the reads, key-set moves, filter settings, batch calls and adds
// the table interface makes: a wrapper and an increment each, in our time
// only (the ISAM side adds one beside each call of its own).
void count_engine_calls()
{
    g_uncounted = g_kvdbEngineCalls;
    count_calls<&KvdbEngineCalls::kvReadFirst>();
    count_calls<&KvdbEngineCalls::kvReadNext>();
    count_calls<&KvdbEngineCalls::kvReadEqual>();
    count_calls<&KvdbEngineCalls::kvReadFirstVar>();
    count_calls<&KvdbEngineCalls::kvReadNextVar>();
    count_calls<&KvdbEngineCalls::kvReadEqualVar>();
    count_calls<&KvdbEngineCalls::kvFilteredRead>();
    count_calls<&KvdbEngineCalls::kvksetFirst>();
    count_calls<&KvdbEngineCalls::kvksetNext>();
    count_calls<&KvdbEngineCalls::kvksetFirstVar>();
    count_calls<&KvdbEngineCalls::kvksetNextVar>();
    count_calls<&KvdbEngineCalls::kvksetSelect>();
    count_calls<&KvdbEngineCalls::kvksetFree>();
    count_calls<&KvdbEngineCalls::SETRECFILTER>();
    count_calls<&KvdbEngineCalls::kvsetfilter>();
    count_calls<&KvdbEngineCalls::kvsetfiltertree>();
    count_calls<&KvdbEngineCalls::kvbatchRequest>();
    count_calls<&KvdbEngineCalls::kvbatchSelect>();
    count_calls<&KvdbEngineCalls::kvbatchFree>();
    count_calls<&KvdbEngineCalls::kvAddVarRecord>();
    count_calls<&KvdbEngineCalls::IsamContextSwitch>();
}

// ---- ours: the table interface -------------------------------------------------

struct Ours {
    kvdbTable* table = nullptr;
    std::string name;
    kvdbRecord* record = nullptr;
    RecordFieldSlot* slot[6] = {};
    // the batch add's table
    kvdbTable* table2 = nullptr;
    std::string name2;
    kvdbRecord* record2 = nullptr;

    void open()
    {
        table = new_table(&name);
        record = kvdbRecordAlloc(table);
        if (record == nullptr || kvdbRecordClear(record) != 0)
            die("record", session_error());
        table2 = new_table(&name2);
        record2 = kvdbRecordAlloc(table2);
        if (record2 == nullptr || kvdbRecordClear(record2) != 0)
            die("record", session_error());
        bind();
    }
    static long session_error() { return long(g_session->lastError); }
    void bind(kvdbRecord* of)
    {
        for (int32_t n = 0; n < 6; ++n)
            slot[n] = kvdbRecordSlot(of, n);
    }
    void bind() { bind(record); }
    void check(int32_t code, const char* what)
    {
        if (code != 0)
            die(what, code);
    }
    void set_row(kvdbRecord* to, const Row& r)
    {
        check(kvdbRecordSetFieldAsSigned(to, 0, r.id), "set id");
        check(kvdbRecordSetFieldAsString(to, 1, r.name.c_str()), "set name");
        check(kvdbRecordSetFieldAsSigned(to, 2, r.qty), "set qty");
        check(kvdbRecordSetFieldAsMoney(to, 3, r.price), "set price");
        check(kvdbRecordSetFieldAsDate(to, 4, uint32_t(r.day)), "set day");
        check(kvdbRecordSetFieldAsString(to, 5, r.note.c_str()), "set note");
    }
    uint64_t sum() { return sum(record); }
    uint64_t sum(kvdbRecord* of)
    {
        bind(of);   // a read may move the variable slots
        int32_t v[3] = {};
        uint32_t day = 0;
        if (kvdbSlotGetSigned(slot[0], &v[0]) != 0 || kvdbSlotGetSigned(slot[2], &v[1]) != 0 ||
            kvdbSlotGetSigned(slot[3], &v[2]) != 0 || kvdbSlotGetUnsigned(slot[4], &day) != 0)
            die("slot read", 0);
        const uint8_t name0 = slot[1]->data != nullptr ? slot[1]->data[0] : 0;
        const int32_t noteLength = slot[5]->currentLength > 0 ? slot[5]->currentLength - 1 : 0;
        return sum_of(v[0], v[1], v[2], int32_t(day), name0, size_t(noteLength));
    }
    uint64_t adds()
    {
        uint64_t s = 0;
        for (const Row& r : g_rows) {
            if (kvdbRecordClear(record) != 0)
                die("clear", session_error());
            set_row(record, r);
            if (int32_t code = kvdbRecordWrite(record); code != 0)
                die("write", code);
            s += sum_of(r.id, r.qty, r.price, r.day, uint8_t(r.name[0]), r.note.size());
        }
        return s;
    }
    uint64_t scan(int32_t index, kvdbRecord* of)
    {
        if (kvdbRecordSetIndex(of, index) != 0)
            die("set index", session_error());
        return moves(of);
    }
    // First, then next to the end, adding up what each record read holds.
    uint64_t moves(kvdbRecord* of)
    {
        uint64_t s = 0;
        int32_t code = kvdbRecordFirst(of);
        while (code == 0) {
            s += sum(of);
            ++g_rowsRead;
            code = kvdbRecordNext(of);
        }
        if (code != 101)
            die("scan", code);
        return s;
    }
    uint64_t criteria_scan(int k)
    {
        check(kvdbRecordSetIndex(record, 0), "set index");
        kvdbCriteriaSet* set = qty_set(table, kQtyHigh[k]);
        check(kvdbCriteriaApply(set, record, 1, 0, 0), "criteria on");
        if (g_qtyFilter[k] != static_cast<const char*>(kvdbRecordGetFilter(record)))
            die("the set built another filter text", k);
        const uint64_t s = moves(record);
        check(kvdbCriteriaApply(set, record, 0, 0, 0), "criteria off");
        kvdbCriteriaSetFree(set);
        return s;
    }
    uint64_t name_lookups()
    {
        uint64_t s = 0;
        for (const std::string& nm : g_lookupNames) {
            check(kvdbRecordAddCriteria(record, "name", nm.c_str()), "add criteria");
            check(kvdbRecordCriteriaPrepare(record, 0), "prepare");
            kvdbRecordClearCriteria(record);
            check(kvdbRecordSetOn(record, kNameLength), "set on");
            s += moves(record);
            check(kvdbRecordSetOff(record), "set off");
        }
        check(kvdbRecordSetDataFilter(record, nullptr, 0), "filter off");
        return s;
    }
    uint64_t batch_scan()
    {
        check(kvdbRecordSetIndex(record, 0), "set index");
        check(kvdbBatchBegin(record, 2, 0, kBatchBytes), "batch begin");
        uint64_t s = 0;
        int32_t code = 0;
        while ((code = kvdbBatchNextRecord(record)) == 0) {
            s += sum();
            ++g_rowsRead;
        }
        if (code != 428)
            die("batch next", code);
        check(kvdbBatchEnd(record), "batch end");
        return s;
    }
    uint64_t batch_adds()
    {
        uint64_t s = 0;
        check(kvdbBatchBegin(record2, 5, 0, kBatchBytes), "batch begin");
        for (const Row& r : g_rows) {
            check(kvdbRecordClear(record2), "clear");
            set_row(record2, r);
            check(kvdbBatchAddRecord(record2), "batch add");
            s += sum_of(r.id, r.qty, r.price, r.day, uint8_t(r.name[0]), r.note.size());
        }
        check(kvdbBatchEnd(record2), "batch end");
        return s;
    }
    // What the batch add stored, read back.
    uint64_t added() { return scan(0, record2); }
    // Reads the record of the id by index 0.
    void find(int32_t id)
    {
        bind();
        kvdbSlotPutSigned(slot[0], id);
        if (int32_t code = kvdbRecordFind(record, 0); code != 0)
            die("find", code);
    }
    uint64_t finds()
    {
        kvdbRecordSetIndex(record, 0);
        uint64_t s = 0;
        for (int32_t id : g_findOrder) {
            find(id);
            s += sum();
        }
        return s;
    }
    uint64_t rewrites()
    {
        kvdbRecordSetIndex(record, 0);
        uint64_t s = 0;
        for (int32_t id : g_rewriteOrder) {
            find(id);
            int32_t qty = 0;
            check(kvdbRecordGetFieldAsSigned(record, 2, &qty), "get qty");
            check(kvdbRecordSetFieldAsSigned(record, 2, qty + 1), "set qty");
            if (int32_t code = kvdbRecordWrite(record); code != 0)
                die("rewrite", code);
            s += uint64_t(uint32_t(qty + 1));
        }
        return s;
    }
    uint64_t typed_scan()
    {
        if (kvdbRecordSetIndex(record, 0) != 0)
            die("set index", session_error());
        uint64_t s = 0;
        char name[kNameLength + 8], note[kNoteMax + 8];
        int32_t code = kvdbRecordFirst(record);
        while (code == 0) {
            int32_t id = 0, qty = 0;
            MoneyValue price = 0;
            DateValue day = 0;
            check(kvdbRecordGetFieldAsSigned(record, 0, &id), "get id");
            check(kvdbRecordGetFieldAsString(record, 1, name, int32_t(sizeof name)), "get name");
            check(kvdbRecordGetFieldAsSigned(record, 2, &qty), "get qty");
            check(kvdbRecordGetFieldAsMoney(record, 3, &price), "get price");
            check(kvdbRecordGetFieldAsDate(record, 4, &day), "get day");
            check(kvdbRecordGetFieldAsString(record, 5, note, int32_t(sizeof note)), "get note");
            s += typed_sum(id, qty, price, day, name, std::strlen(name), std::strlen(note));
            code = kvdbRecordNext(record);
        }
        if (code != 101)
            die("typed scan", code);
        return s;
    }
    uint64_t text_scan()
    {
        if (kvdbRecordSetIndex(record, 0) != 0)
            die("set index", session_error());
        uint64_t s = 0;
        char text[kNoteMax + 8];
        int32_t code = kvdbRecordFirst(record);
        while (code == 0) {
            for (int32_t n = 0; n < 6; ++n) {
                check(kvdbRecordGetFieldAsString(record, n, text, int32_t(sizeof text)), "get text");
                s += text_sum(text, std::strlen(text));
            }
            code = kvdbRecordNext(record);
        }
        if (code != 101)
            die("text scan", code);
        return s;
    }
    uint64_t updates()
    {
        kvdbRecordSetIndex(record, 0);
        for (const Row& u : g_updates) {
            check(kvdbRecordSetFieldAsSigned(record, 0, u.id), "set id");
            check(kvdbRecordFind(record, 0), "find");
            check(kvdbRecordSetFieldAsSigned(record, 2, u.qty), "set qty");
            check(kvdbRecordSetFieldAsMoney(record, 3, u.price), "set price");
            check(kvdbRecordSetFieldAsString(record, 1, u.name.c_str()), "set name");
            check(kvdbRecordSetFieldAsString(record, 5, u.note.c_str()), "set note");
            check(kvdbRecordWrite(record), "update");
        }
        return 0;   // the sum is a typed scan's, taken after the timing
    }
    uint64_t work(int w)
    {
        switch (w) {
        case 0: return adds();
        case 1: return scan(0, record);
        case 2: return scan(1, record);
        case 3: return finds();
        case 4: return rewrites();
        case 5: return typed_scan();
        case 6: return text_scan();
        case 7: return updates();
        case 8: return criteria_scan(0);
        case 9: return criteria_scan(1);
        case 10: return name_lookups();
        case 11: return scan(0, record);
        case 12: return batch_scan();
        default: return batch_adds();
        }
    }
    uint64_t close()
    {
        kvdbRecordFree(record);
        kvdbRecordFree(record2);
        drop_table(table2, name2);
        return drop_table(table, name);
    }
};

// ---- the ISAM calls directly ----------------------------------------------------

struct Isam {
    kvdbTable* table = nullptr;
    std::string name;
    int16_t dat = 0, byId = 0, byName = 0;
    kvdbTable* table2 = nullptr;   // the batch add's
    std::string name2;
    int16_t dat2 = 0, byId2 = 0;
    uint32_t offset[6] = {};   // of the six fields; the note's is where the variable part begins
    uint32_t fixedLength = 0;
    int32_t nullAt = -1;       // the null-flag bytes, or -1
    uint32_t nullBytes = 0;
    uint8_t terminator = 0;
    std::vector<uint8_t> image;
    recimage::Layout layout;               // the six fields, for the record codec
    std::vector<recimage::Value> values;   // the decoded fields
    std::vector<std::pair<uint32_t, uint32_t>> hidden;   // offset and length of each hidden field
    DateFormatCode dateFormat = 0;

    void open()
    {
        table = new_table(&name);
        dat = int16_t(table->dataFile);
        byId = int16_t(static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, 0))->fileNumber);
        byName = int16_t(static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, 1))->fileNumber);
        table2 = new_table(&name2);
        dat2 = int16_t(table2->dataFile);
        byId2 = int16_t(static_cast<kvdbIndex*>(PtrArrayGet(table2->indexes, 0))->fileNumber);
        fixedLength = table->fixedLength;
        terminator = table->layoutImage[2];
        int32_t user = 0;
        for (int32_t k = 0; k < table->dodaCount; ++k) {
            const DODA& e = table->doda[k];
            if (std::strcmp(e.fsymb, "$NULFLD$") == 0) {
                nullAt = int32_t(e.fadr);
                nullBytes = e.flen;
            }
            if (e.fsymb[0] == '$') {
                hidden.emplace_back(uint32_t(e.fadr), uint32_t(e.flen));
            } else if (user < 6) {
                offset[user++] = uint32_t(e.fadr);
                layout.fields.push_back({e.ftype, e.flen, int64_t(e.fadr), false});
            }
        }
        layout.fixedLength = fixedLength;
        layout.variable = kvdbTableHasVarRecords(table);
        layout.terminator = terminator;
        dateFormat = kvdbGetDefDateType(g_session);
        if (user != 6 || offset[5] != fixedLength)
            die("the note does not begin the variable part", long(offset[5]));
        for (const auto& [at, length] : hidden)
            if (at + length > fixedLength)
                die("a hidden field outside the fixed part", long(at));
        image.assign(fixedLength + kNoteMax + 16, 0);
    }
    static void put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
    static int32_t get32(const uint8_t* p)
    {
        int32_t v = 0;
        std::memcpy(&v, p, 4);
        return v;
    }
    uint32_t build(const Row& r)
    {
        std::memset(image.data(), 0, fixedLength);
        put32(&image[offset[0]], r.id);
        std::memcpy(&image[offset[1]], r.name.data(), r.name.size());
        put32(&image[offset[2]], r.qty);
        put32(&image[offset[3]], r.price);
        put32(&image[offset[4]], r.day);
        std::memcpy(&image[fixedLength], r.note.data(), r.note.size());
        image[fixedLength + r.note.size()] = terminator;
        return fixedLength + uint32_t(r.note.size()) + 1;
    }
    uint64_t sum(uint32_t length) const { return sum_at(image.data(), length); }
    // The sum of the record image at `at`, length bytes long.
    uint64_t sum_at(const uint8_t* at, uint32_t length) const
    {
        const auto* note = static_cast<const uint8_t*>(std::memchr(at + fixedLength, terminator, length - fixedLength));
        const size_t noteLength = note != nullptr ? size_t(note - (at + fixedLength)) : 0;
        return sum_of(get32(at + offset[0]), get32(at + offset[2]), get32(at + offset[3]), get32(at + offset[4]),
                      at[offset[1]], noteLength);
    }
    static void id_key(uint8_t* key, int32_t id)
    {
        const uint32_t v = uint32_t(id) ^ 0x80000000u;
        key[0] = uint8_t(v >> 24);
        key[1] = uint8_t(v >> 16);
        key[2] = uint8_t(v >> 8);
        key[3] = uint8_t(v);
    }
    uint64_t adds()
    {
        uint64_t s = 0;
        for (const Row& r : g_rows) {
            const uint32_t length = build(r);
            if (int16_t code = kvAddVarRecord(dat, image.data(), length); code != 0)
                die("kvAddVarRecord", code);
            s += sum_of(r.id, r.qty, r.price, r.day, uint8_t(r.name[0]), r.note.size());
        }
        return s;
    }
    // First, then next to the end by the index, adding up sum(length) of
    // each record read.
    template <typename Sum>
    uint64_t scan(int16_t index, Sum sum)
    {
        uint64_t s = 0;
        uint32_t length = uint32_t(image.size());
        int16_t code = kvReadFirstVar(index, image.data(), &length);
        ++g_engineCalls;
        while (code == 0) {
            s += sum(length);
            ++g_rowsRead;
            length = uint32_t(image.size());
            code = kvReadNextVar(index, image.data(), &length);
            ++g_engineCalls;
        }
        if (code != 101)
            die("isam scan", code);
        return s;
    }
    // The data file's filter text, as our criteria set sets it.
    void set_filter(const char* text)
    {
        ++g_engineCalls;
        if (int16_t code = SETRECFILTER(dat, text); code != 0)
            die("SETRECFILTER", code);
    }
    uint64_t criteria_scan(int k)
    {
        set_filter(g_qtyFilter[k].c_str());
        const uint64_t s = scan(byId, [this](uint32_t length) { return sum(length); });
        set_filter("");
        return s;
    }
    // The first duplicate of each name (a zero position part), then next
    // while the name holds.
    uint64_t name_lookups()
    {
        uint64_t s = 0;
        uint8_t want[kNameLength], key[kNameLength + 8];
        for (const std::string& nm : g_lookupNames) {
            std::memset(want, 0, sizeof want);
            std::memcpy(want, nm.data(), nm.size());
            std::memset(key, 0, sizeof key);
            std::memcpy(key, want, sizeof want);
            uint32_t length = uint32_t(image.size());
            int16_t code = kvReadEqualVar(byName, key, image.data(), &length);
            ++g_engineCalls;
            while (code == 0 && std::memcmp(&image[offset[1]], want, sizeof want) == 0) {
                s += sum(length);
                ++g_rowsRead;
                length = uint32_t(image.size());
                code = kvReadNextVar(byName, image.data(), &length);
                ++g_engineCalls;
            }
            if (code != 0 && code != 101)
                die("isam name lookup", code);
        }
        return s;
    }
    int16_t batch(int16_t file, uint8_t* request, uint8_t* buffer, int32_t length, uint32_t mode)
    {
        ++g_engineCalls;
        return kvbatchRequest(uint16_t(file), request, buffer, length, mode);
    }
    // The batch's end request: 426 when the last chunk released it.
    void batch_free(int16_t file)
    {
        uint8_t request[batchreq::kDataArea] = {};
        if (int16_t code = batch(file, request, nullptr, 0, BATCH_FREE); code != 0 && code != 426)
            die("batch free", code);
    }
    // A prefix of length 0 by id: every record, the entries (a 4-byte
    // position, the u32 length, the image) read in place.
    uint64_t batch_scan()
    {
        std::vector<uint8_t> request(batchreq::kKey + 16, 0), buffer(size_t(kBatchBytes), 0);
        uint64_t s = 0;
        int16_t code = batch(byId, request.data(), buffer.data(), kBatchBytes, BATCH_READ | BATCH_SEL_RECORDS);
        while (code == 0) {
            uint32_t placed = 0;
            std::memcpy(&placed, &request[batchreq::kPlaced], 4);
            const uint8_t* at = buffer.data();
            for (uint32_t i = 0; i < placed; ++i) {
                uint32_t length = 0;
                std::memcpy(&length, at + 4, 4);
                s += sum_at(at + 8, length);
                ++g_rowsRead;
                at += 8 + length;
            }
            code = batch(byId, request.data(), buffer.data(), kBatchBytes, BATCH_NEXT | BATCH_SEL_RECORDS);
        }
        if (code != 428)
            die("isam batch scan", code);
        batch_free(byId);
        return s;
    }
    // The entries (a zero 4-byte position area, the u32 length, the image)
    // after the 20-byte header with the count, passed on when the next
    // would not fit.
    uint64_t batch_adds()
    {
        std::vector<uint8_t> area(size_t(kBatchBytes), 0);
        uint32_t at = batchreq::kDataArea, count = 0;
        const auto flush = [&] {
            if (count == 0)
                return;
            std::memset(area.data(), 0, batchreq::kDataArea);
            std::memcpy(&area[batchreq::kPlaced], &count, 4);
            if (int16_t code = batch(dat2, area.data(), nullptr, kBatchBytes - int32_t(batchreq::kDataArea),
                                     BATCH_INSERT | BATCH_SEL_RECORDS);
                code != 0)
                die("isam batch add", code);
            at = batchreq::kDataArea;
            count = 0;
        };
        uint64_t s = 0;
        for (const Row& r : g_rows) {
            const uint32_t length = build(r);
            if (at + 8 + length > uint32_t(kBatchBytes))
                flush();
            std::memset(&area[at], 0, 4);
            std::memcpy(&area[at + 4], &length, 4);
            std::memcpy(&area[at + 8], image.data(), length);
            at += 8 + length;
            ++count;
            s += sum_of(r.id, r.qty, r.price, r.day, uint8_t(r.name[0]), r.note.size());
        }
        flush();
        batch_free(dat2);
        return s;
    }
    uint64_t added() { return scan(byId2, [this](uint32_t length) { return sum(length); }); }
    uint32_t find(int32_t id)
    {
        uint8_t key[4];
        id_key(key, id);
        uint32_t length = uint32_t(image.size());
        if (int16_t code = kvReadEqualVar(byId, key, image.data(), &length); code != 0)
            die("kvReadEqualVar", code);
        return length;
    }
    uint64_t finds()
    {
        uint64_t s = 0;
        for (int32_t id : g_findOrder)
            s += sum(find(id));
        return s;
    }
    uint64_t rewrites()
    {
        uint64_t s = 0;
        for (int32_t id : g_rewriteOrder) {
            const uint32_t length = find(id);
            const int32_t qty = get32(&image[offset[2]]) + 1;
            put32(&image[offset[2]], qty);
            if (int16_t code = kvRewriteVarRecord(dat, image.data(), length); code != 0)
                die("kvRewriteVarRecord", code);
            s += uint64_t(uint32_t(qty));
        }
        return s;
    }
    void decode(uint32_t length)
    {
        if (!recimage::decode(layout, image.data(), length, &values))
            die("the codec cannot read the image", long(length));
    }
    static int32_t value32(const recimage::Value& v) { return get32(reinterpret_cast<const uint8_t*>(v.data())); }
    // A fixed text's value up to its first zero byte, as its getter reads it.
    static size_t fixed_text_length(const recimage::Value& v) { return strnlen(v.data(), v.size()); }
    uint64_t typed_sum(uint32_t length)
    {
        decode(length);
        const int32_t id = value32(values[0]), qty = value32(values[2]);
        const MoneyValue price = value32(values[3]);
        const auto day = DateValue(value32(values[4]));
        const recimage::Value& nm = values[1];
        return ::typed_sum(id, qty, price, day, nm.data(), fixed_text_length(nm), values[5].size());
    }
    uint64_t text_sum(uint32_t length)
    {
        decode(length);
        char text[64];
        uint64_t s = 0;
        for (int n : {0, 2}) {
            const int written = std::snprintf(text, sizeof text, "%d", value32(values[size_t(n)]));
            s += ::text_sum(text, size_t(written));
        }
        if (int32_t code = kvdbMoneyToString(value32(values[3]), text, int32_t(sizeof text)); code != 0)
            die("money text", code);
        s += ::text_sum(text, std::strlen(text));
        if (int32_t code = kvdbDateToString(DateValue(value32(values[4])), dateFormat, text, int32_t(sizeof text));
            code != 0)
            die("date text", code);
        s += ::text_sum(text, std::strlen(text));
        s += ::text_sum(values[1].data(), fixed_text_length(values[1]));
        s += ::text_sum(values[5].data(), values[5].size());
        return s;
    }
    static recimage::Value value_of(int32_t v) { return recimage::Value(reinterpret_cast<const char*>(&v), 4); }
    uint64_t updates()
    {
        for (const Row& u : g_updates) {
            decode(find(u.id));
            values[2] = value_of(u.qty);
            values[3] = value_of(u.price);
            values[1] = u.name;
            values[5] = u.note;
            std::vector<uint8_t> out = recimage::encode(layout, values);
            // the codec knows the six fields only: the hidden ones keep their bytes
            for (const auto& [at, length] : hidden)
                std::memcpy(out.data() + at, image.data() + at, length);
            if (int16_t code = kvRewriteVarRecord(dat, out.data(), uint32_t(out.size())); code != 0)
                die("kvRewriteVarRecord", code);
        }
        return 0;
    }
    uint64_t work(int w)
    {
        switch (w) {
        case 0: return adds();
        case 1: return scan(byId, [this](uint32_t length) { return sum(length); });
        case 2: return scan(byName, [this](uint32_t length) { return sum(length); });
        case 3: return finds();
        case 4: return rewrites();
        case 5: return scan(byId, [this](uint32_t length) { return typed_sum(length); });
        case 6: return scan(byId, [this](uint32_t length) { return text_sum(length); });
        case 7: return updates();
        case 8: return criteria_scan(0);
        case 9: return criteria_scan(1);
        case 10: return name_lookups();
        case 11: return scan(byId, [this](uint32_t length) { return sum(length); });
        case 12: return batch_scan();
        default: return batch_adds();
        }
    }
    uint64_t close()
    {
        drop_table(table2, name2);
        return drop_table(table, name);
    }
};

// ---- SQLite ------------------------------------------------------------------------

struct Lite {
    sqlite3* db = nullptr;
    std::string file;
    sqlite3_stmt *insert = nullptr, *byId = nullptr, *byName = nullptr, *find = nullptr, *update = nullptr;
    sqlite3_stmt *byIdText = nullptr, *updateAll = nullptr;
    sqlite3_stmt *byQty = nullptr, *nameEqual = nullptr, *insert2 = nullptr, *byId2 = nullptr;

    void exec(const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
            die(error != nullptr ? error : sql, 0);
    }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db), 0);
        return s;
    }
    void open()
    {
        file = g_dir + "/s" + std::to_string(++g_serial) + ".db";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            die("sqlite open", 0);
        const std::string pragmas = "PRAGMA page_size=" + std::to_string(kPageBytes) + ";PRAGMA cache_size=-" +
                                    std::to_string((kIndexBuffers + kDataBuffers) * kPageBytes / 1024) +
                                    ";PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;PRAGMA locking_mode=EXCLUSIVE;";
        exec(pragmas.c_str());
        exec("CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER, price INTEGER, day INTEGER, note TEXT);"
             "CREATE UNIQUE INDEX t_id ON t(id);CREATE INDEX t_name ON t(name);"
             "CREATE TABLE t2(id INTEGER, name TEXT, qty INTEGER, price INTEGER, day INTEGER, note TEXT);"
             "CREATE UNIQUE INDEX t2_id ON t2(id);CREATE INDEX t2_name ON t2(name);");
        insert = prepare("INSERT INTO t(id,name,qty,price,day,note) VALUES(?,?,?,?,?,?)");
        byId = prepare("SELECT id,name,qty,price,day,note FROM t INDEXED BY t_id ORDER BY id");
        byName = prepare("SELECT id,name,qty,price,day,note FROM t INDEXED BY t_name ORDER BY name");
        find = prepare("SELECT id,name,qty,price,day,note FROM t WHERE id=?");
        update = prepare("UPDATE t SET qty=? WHERE id=?");
        // every column as text: money as units and two decimals, the day
        // number (1 is 1700-03-01) as a date of the session's format
        const std::string text = "SELECT id,name,qty,printf('%d.%02d',price/100,price%100),strftime('" +
                                 date_pattern() + "',day+2342030.5),note FROM t INDEXED BY t_id ORDER BY id";
        byIdText = prepare(text.c_str());
        updateAll = prepare("UPDATE t SET qty=?,price=?,name=?,note=? WHERE id=?");
        byQty = prepare("SELECT id,name,qty,price,day,note FROM t INDEXED BY t_id WHERE qty BETWEEN ?1 AND ?2 ORDER BY id");
        nameEqual = prepare("SELECT id,name,qty,price,day,note FROM t WHERE name = ?");
        insert2 = prepare("INSERT INTO t2(id,name,qty,price,day,note) VALUES(?,?,?,?,?,?)");
        byId2 = prepare("SELECT id,name,qty,price,day,note FROM t2 INDEXED BY t2_id ORDER BY id");
    }
    // The session's date format in strftime's terms.
    static std::string date_pattern()
    {
        switch (kvdbGetDefDateType(g_session)) {
        case 1: return "%m/%d/%Y";
        case 3: return "%d/%m/%Y";
        case 5: return "%Y%m%d";
        default: die("a date format strftime has no pattern for", kvdbGetDefDateType(g_session));
        }
    }
    static const char* column_text(sqlite3_stmt* s, int n, size_t* length)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, n));
        *length = size_t(sqlite3_column_bytes(s, n));
        return text;
    }
    static uint64_t typed_sum(sqlite3_stmt* s)
    {
        size_t nameLength = 0, noteLength = 0;
        const char* name = column_text(s, 1, &nameLength);
        column_text(s, 5, &noteLength);
        return ::typed_sum(sqlite3_column_int(s, 0), sqlite3_column_int(s, 2), sqlite3_column_int(s, 3),
                           uint32_t(sqlite3_column_int(s, 4)), name, nameLength, noteLength);
    }
    static uint64_t text_sum(sqlite3_stmt* s)
    {
        uint64_t sum = 0;
        for (int n = 0; n < 6; ++n) {
            size_t length = 0;
            const char* text = column_text(s, n, &length);
            sum += ::text_sum(text, length);
        }
        return sum;
    }
    uint64_t sum(sqlite3_stmt* s) const
    {
        const auto* name = sqlite3_column_text(s, 1);
        return sum_of(sqlite3_column_int(s, 0), sqlite3_column_int(s, 2), sqlite3_column_int(s, 3),
                      sqlite3_column_int(s, 4), name != nullptr ? name[0] : 0, size_t(sqlite3_column_bytes(s, 5)));
    }
    // Runs body(i) for i in 0..n, kPerTransaction to a transaction.
    void batched(size_t n, const std::function<void(size_t)>& body)
    {
        for (size_t i = 0; i < n; ++i) {
            if (i % kPerTransaction == 0)
                exec("BEGIN");
            body(i);
            if (i % kPerTransaction == kPerTransaction - 1 || i + 1 == n)
                exec("COMMIT");
        }
    }
    // The rows added by the bound statement.
    uint64_t adds(sqlite3_stmt* st)
    {
        uint64_t s = 0;
        batched(g_rows.size(), [&](size_t i) {
            const Row& r = g_rows[i];
            sqlite3_bind_int(st, 1, r.id);
            sqlite3_bind_text(st, 2, r.name.data(), int(r.name.size()), SQLITE_STATIC);
            sqlite3_bind_int(st, 3, r.qty);
            sqlite3_bind_int(st, 4, r.price);
            sqlite3_bind_int(st, 5, r.day);
            sqlite3_bind_text(st, 6, r.note.data(), int(r.note.size()), SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE)
                die(sqlite3_errmsg(db), 0);
            sqlite3_reset(st);
            s += sum_of(r.id, r.qty, r.price, r.day, uint8_t(r.name[0]), r.note.size());
        });
        return s;
    }
    template <typename Sum>
    uint64_t scan(sqlite3_stmt* st, Sum sum)
    {
        uint64_t s = 0;
        exec("BEGIN");
        while (sqlite3_step(st) == SQLITE_ROW) {
            s += sum(st);
            ++g_rowsRead;
        }
        sqlite3_reset(st);
        exec("COMMIT");
        return s;
    }
    uint64_t criteria_scan(int k)
    {
        sqlite3_bind_int(byQty, 1, kQtyLow);
        sqlite3_bind_int(byQty, 2, kQtyHigh[k]);
        return scan(byQty, [this](sqlite3_stmt* st) { return sum(st); });
    }
    uint64_t name_lookups()
    {
        uint64_t s = 0;
        batched(g_lookupNames.size(), [&](size_t i) {
            const std::string& nm = g_lookupNames[i];
            sqlite3_bind_text(nameEqual, 1, nm.data(), int(nm.size()), SQLITE_STATIC);
            while (sqlite3_step(nameEqual) == SQLITE_ROW) {
                s += sum(nameEqual);
                ++g_rowsRead;
            }
            sqlite3_reset(nameEqual);
        });
        return s;
    }
    uint64_t added() { return scan(byId2, [this](sqlite3_stmt* st) { return sum(st); }); }
    // The row of the id, stepped onto by the find statement (reset after
    // its columns are read).
    void find_row(int32_t id)
    {
        sqlite3_bind_int(find, 1, id);
        if (sqlite3_step(find) != SQLITE_ROW)
            die("sqlite find", id);
    }
    uint64_t finds()
    {
        uint64_t s = 0;
        batched(g_findOrder.size(), [&](size_t i) {
            find_row(g_findOrder[i]);
            s += sum(find);
            sqlite3_reset(find);
        });
        return s;
    }
    uint64_t rewrites()
    {
        uint64_t s = 0;
        batched(g_rewriteOrder.size(), [&](size_t i) {
            find_row(g_rewriteOrder[i]);
            const int32_t qty = sqlite3_column_int(find, 2) + 1;
            sqlite3_reset(find);
            sqlite3_bind_int(update, 1, qty);
            sqlite3_bind_int(update, 2, g_rewriteOrder[i]);
            if (sqlite3_step(update) != SQLITE_DONE)
                die(sqlite3_errmsg(db), 0);
            sqlite3_reset(update);
            s += uint64_t(uint32_t(qty));
        });
        return s;
    }
    uint64_t updates()
    {
        batched(g_updates.size(), [&](size_t i) {
            const Row& u = g_updates[i];
            sqlite3_bind_int(updateAll, 1, u.qty);
            sqlite3_bind_int(updateAll, 2, u.price);
            sqlite3_bind_text(updateAll, 3, u.name.data(), int(u.name.size()), SQLITE_STATIC);
            sqlite3_bind_text(updateAll, 4, u.note.data(), int(u.note.size()), SQLITE_STATIC);
            sqlite3_bind_int(updateAll, 5, u.id);
            if (sqlite3_step(updateAll) != SQLITE_DONE || sqlite3_changes(db) != 1)
                die(sqlite3_errmsg(db), u.id);
            sqlite3_reset(updateAll);
        });
        return 0;
    }
    uint64_t work(int w)
    {
        const auto row = [this](sqlite3_stmt* st) { return sum(st); };
        switch (w) {
        case 0: return adds(insert);
        case 1: return scan(byId, row);
        case 2: return scan(byName, row);
        case 3: return finds();
        case 4: return rewrites();
        case 5: return scan(byId, typed_sum);
        case 6: return scan(byIdText, text_sum);
        case 7: return updates();
        case 8: return criteria_scan(0);
        case 9: return criteria_scan(1);
        case 10: return name_lookups();
        case 11:
        case 12: return scan(byId, row);
        default: return adds(insert2);
        }
    }
    uint64_t close()
    {
        for (sqlite3_stmt* s : {insert, byId, byName, find, update, byIdText, updateAll, byQty, nameEqual, insert2, byId2})
            sqlite3_finalize(s);
        sqlite3_close(db);
        const uint64_t bytes = file_size(file);
        fs::remove(file);
        return bytes;
    }
};

// ---- the rows of the report ------------------------------------------------------------

const char* const kWorks[] = {"adds",       "scan id",    "scan name",  "finds",     "rewrites",
                              "typed scan", "text scan",  "updates",    "crit 1..5", "crit 1..50",
                              "list name",  "next scan",  "batch scan", "batch add"};
constexpr int kWorkCount = 14;
constexpr int kTypedScan = 5;
constexpr int kUpdates = 7;
constexpr int kFirstCriteria = 8;   // the works whose reads and engine calls are printed
constexpr int kNextScan = 11;
constexpr int kBatchScan = 12;
constexpr int kBatchAdd = 13;

struct Best {
    double seconds[3][kWorkCount] = {};   // ours, ISAM, SQLite
    uint64_t sums[3][kWorkCount] = {};
    uint64_t bytes[3] = {};
    IoCounts io[3][kWorkCount] = {};   // the last round's read and write calls
    uint64_t rows[3][kWorkCount] = {};    // the last round's records read
    uint64_t engine[3][kWorkCount] = {};  // and engine calls (none counted for SQLite)
    void keep(int side, int work, double s, uint64_t sum, const IoCounts& calls)
    {
        double& slot = seconds[side][work];
        slot = slot == 0 ? s : std::min(slot, s);
        sums[side][work] = sum;
        io[side][work] = calls;
    }
};

// One side's round: a fresh table, each work timed in turn, the bytes its
// files hold at the end.
template <typename Side>
void run_side(int which, Best* best)
{
    Side side;
    side.open();
    for (int w = 0; w < kWorkCount; ++w) {
        const IoCounts before = IoCounts::now();
        g_rowsRead = g_engineCalls = 0;
        const auto start = Clock::now();
        uint64_t sum = side.work(w);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const IoCounts calls = IoCounts::now() - before;
        best->rows[which][w] = g_rowsRead;
        best->engine[which][w] = which == 2 ? 0 : g_engineCalls;
        // what the updates stored, read back by the side's own typed scan;
        // what the batch add stored, by its scan by id
        if (w == kUpdates)
            sum = side.work(kTypedScan);
        else if (w == kBatchAdd)
            sum = side.added();
        best->keep(which, w, seconds, sum, calls);
    }
    best->bytes[which] = side.close();
}

void BM_TableApi(benchmark::State& state)
{
    for (auto _ : state) {
        Best best;
        for (int round = 0; round < g_rounds; ++round) {
            for (int turn = 0; turn < 3; ++turn) {
                const int which = (turn + round) % 3;
                if (which == 0)
                    run_side<Ours>(0, &best);
                else if (which == 1)
                    run_side<Isam>(1, &best);
                else
                    run_side<Lite>(2, &best);
            }
        }
        std::printf("\n%d records, %d rounds (fastest kept), us per record\n", g_records, g_rounds);
        std::printf("%-10s %9s %9s %9s  %-22s %-22s %s\n", "work", "ours", "isam", "sqlite", "ours/isam (goal)",
                    "ours/sqlite (goal)", "sums");
        for (int w = 0; w < kWorkCount; ++w) {
            const double a = best.seconds[0][w], b = best.seconds[1][w], c = best.seconds[2][w];
            const bool same = best.sums[0][w] == best.sums[1][w] && best.sums[0][w] == best.sums[2][w];
            std::printf("%-10s %9.3f %9.3f %9.3f  %5.2f (<= 1.10)%s %5.2f (<= 1.0)%s   %s %llu\n", kWorks[w],
                        a * 1e6 / g_records, b * 1e6 / g_records, c * 1e6 / g_records, a / b,
                        a / b <= 1.10 ? "       " : " MISSED", a / c, a / c <= 1.0 ? "        " : "  MISSED",
                        same ? "equal" : "DIFFER", static_cast<unsigned long long>(best.sums[0][w]));
            if (!same)
                std::printf("           sums: ours %llu isam %llu sqlite %llu\n",
                            static_cast<unsigned long long>(best.sums[0][w]),
                            static_cast<unsigned long long>(best.sums[1][w]),
                            static_cast<unsigned long long>(best.sums[2][w]));
        }
        std::printf("read / write calls per 1000 records\n%-10s %15s %15s %15s\n", "work", "ours", "isam",
                    "sqlite");
        for (int w = 0; w < kWorkCount; ++w) {
            std::printf("%-10s", kWorks[w]);
            for (int side = 0; side < 3; ++side) {
                const IoCounts& c = best.io[side][w];
                std::printf(" %7.1f / %5.1f", double(c.syscr) * 1000 / g_records, double(c.syscw) * 1000 / g_records);
            }
            std::printf("\n");
        }
        const double batch = best.seconds[0][kBatchScan] / best.seconds[0][kNextScan];
        std::printf("batch scan / next scan, ours: %5.2f (<= 0.7)%s\n", batch, batch <= 0.7 ? "" : " MISSED");
        std::printf("records read and engine calls per 1000 records (SQLite: no engine calls counted)\n"
                    "%-10s %17s %17s %17s\n",
                    "work", "ours", "isam", "sqlite");
        for (int w = kFirstCriteria; w < kWorkCount; ++w) {
            std::printf("%-10s", kWorks[w]);
            for (int side = 0; side < 3; ++side)
                std::printf(" %7.1f / %7.1f", double(best.rows[side][w]) * 1000 / g_records,
                            double(best.engine[side][w]) * 1000 / g_records);
            std::printf("\n");
        }
        std::printf("filter texts: \"%s\", \"%s\"\n", g_qtyFilter[0].c_str(), g_qtyFilter[1].c_str());
        std::printf("sizes: ours %llu B, isam %llu B, sqlite %llu B\n",
                    static_cast<unsigned long long>(best.bytes[0]), static_cast<unsigned long long>(best.bytes[1]),
                    static_cast<unsigned long long>(best.bytes[2]));
        std::fflush(stdout);
    }
}
BENCHMARK(BM_TableApi)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* n = std::getenv("KV_BENCH_RECORDS"))
        g_records = std::max(1000, std::atoi(n));
    if (const char* n = std::getenv("KV_BENCH_ROUNDS"))
        g_rounds = std::max(1, std::atoi(n));
    char pattern[] = "/tmp/kvbench_tableapi_XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    g_dir = pattern;
    make_rows();
    g_session = kvdbSessionNew(1);
    if (g_session == nullptr)
        return 1;
    kvdbSessionSetStartNumber(g_session, 1, kIndexBuffers);
    kvdbSessionSetStartNumber(g_session, 3, kNodeSectors);
    kvdbSessionSetStartNumber(g_session, 4, kDataBuffers);
    if (kvdbSessionLogon(g_session, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "bench_tableapi: the session could not log on\n");
        return 1;
    }
    for (int k = 0; k < 2; ++k)
        g_qtyFilter[k] = qty_filter_text(kQtyHigh[k]);
    count_engine_calls();
    benchmark::RunSpecifiedBenchmarks();
    kvdbSessionLogout(g_session);
    kvdbSessionFree(g_session);
    fs::remove_all(g_dir);
    benchmark::Shutdown();
    return 0;
}
