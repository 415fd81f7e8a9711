// The session and database dictionaries against a model, in both forms
// (host files and directories): seeded random database and table
// operations (creates, adds, drops and deletes of databases, connects and
// disconnects, tables entered under every path mode, mirrored tables,
// table and index reservations, index renames, the SQL flag, and a logout
// and logon every few steps). After every step the entries of every
// dictionary, read record by record, equal the model's; so do the walks,
// counts and finds by name and UID, and the files on disk. New entries take
// UIDs above every UID their dictionary held.
//
// The fault sweep runs operations with the n-th write or open failed at
// the platform seam, for n = 1, 2, ... until an operation runs without
// reaching its failure: each time the dictionaries equal the model before
// the operation or after it, never anything between, and the answer is
// non-zero exactly when they equal the state before.
//
// KV_DICT_MODEL_SEEDS sets the seeds per form (default 2), and
// KV_DICT_MODEL_STEPS the steps per seed (default 40).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "session_fixture.h"
#include "support/countdown_fault.h"
#include "support/tempdir.h"
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"
#include "tableapi/fieldget.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kMissing = 101;
constexpr int32_t kExists = 19;
constexpr int32_t kSomeFailure = -1;   // an answer the model expects non-zero, not which
constexpr int32_t kNoFile = 12;
constexpr uint32_t kVersion = 0x10000;
constexpr uint32_t kTypeDatabase = 1, kTypeTable = 2, kTypeIndex = 3, kTypeSqlFlag = 5;
constexpr const char* kSqlFlagName = "$KVDB_SQL_FLAG$";
// no $RECBYT$, $ROWID$ or $NULFLD$: a table's first user index is index 0
constexpr uint32_t kPlainCreate = 0x460;

int env_number(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---- a dictionary entry as its record holds it

struct Entry {
    uint32_t type = 0, status = 0;
    std::string name, link;
    uint32_t linkNumber = 0;
    std::string path, superExt, dataExt, indexExt;
    uint32_t version = kVersion, counter = 0, uid = 0;
    std::string physical;
    // model only: the UID is the dictionary's next one, the link number the
    // UID of the table entry named by link
    bool newUid = false;
    bool linkToTable = false;

    std::string key() const;
};

std::string key_of(uint32_t type, uint32_t status, const std::string& name)
{
    return std::to_string(type) + "/" + std::to_string(status) + "/" + upper(name);
}

std::string Entry::key() const
{
    return key_of(type, status, name);
}

// A new entry of that kind and name, its physical name the name.
Entry make_entry(uint32_t type, uint32_t status, const std::string& name)
{
    Entry e;
    e.type = type;
    e.status = status;
    e.name = e.physical = name;
    return e;
}

std::string describe(const Entry& e)
{
    return e.key() + " name=" + e.name + " phy=" + e.physical + " link=" + e.link + "#" +
           std::to_string(e.linkNumber) + " path=" + e.path + " sup=" + e.superExt + " dat=" + e.dataExt +
           " idx=" + e.indexExt + " ver=" + std::to_string(e.version) + " cnt=" + std::to_string(e.counter) +
           " uid=" + std::to_string(e.uid);
}

using Dict = std::map<std::string, Entry>;

// Every record of the open dictionary table, read through a record of its
// own by the engine's getters (field numbers of the dictionary table).
::testing::AssertionResult read_dictionary(kvdbDictionary* dictionary, Dict* out)
{
    out->clear();
    if (dictionary == nullptr || dictionary->isOpen == 0 || dictionary->table == nullptr)
        return ::testing::AssertionFailure() << "the dictionary is not open";
    kvdbRecord* record = kvdbRecordAlloc(dictionary->table);
    if (record == nullptr)
        return ::testing::AssertionFailure() << "no record";
    auto text = [&](int32_t n) {
        char buffer[260] = {};
        EXPECT_EQ(kvdbRecordGetFieldAsString(record, n, buffer, sizeof buffer), 0) << n;
        return std::string(buffer);
    };
    auto number = [&](int32_t n) {
        uint32_t value = 0;
        EXPECT_EQ(kvdbRecordGetFieldAsUnsigned(record, n, &value), 0) << n;
        return value;
    };
    int32_t code = kvdbRecordSetIndex(record, 1);   // DICTUID
    for (code = code != 0 ? code : kvdbRecordFirst(record); code == 0; code = kvdbRecordNext(record)) {
        Entry e;
        e.type = number(0);
        e.status = number(1);
        e.name = text(2);
        e.link = text(3);
        e.linkNumber = number(4);
        e.path = text(5);
        e.superExt = text(6);
        e.dataExt = text(7);
        e.indexExt = text(8);
        e.version = number(9);
        e.counter = number(10);
        e.uid = number(11);
        e.physical = text(13);
        if (!out->emplace(e.key(), e).second)
            return ::testing::AssertionFailure() << "two entries of key " << e.key();
    }
    // the name and link indexes hold the same records, each under its key
    for (int32_t index : {0, 2}) {
        if (code != kMissing)
            break;
        size_t count = 0;
        code = kvdbRecordSetIndex(record, index);
        for (code = code != 0 ? code : kvdbRecordFirst(record); code == 0; code = kvdbRecordNext(record))
            ++count;
        if (code == kMissing && count != out->size()) {
            kvdbRecordFree(record);
            return ::testing::AssertionFailure() << "index " << index << " holds " << count << " of "
                                                 << out->size() << " entries";
        }
    }
    kvdbRecordFree(record);
    if (code != kMissing)
        return ::testing::AssertionFailure() << "the walk ended with " << code;
    return ::testing::AssertionSuccess();
}

// The index entry of that name linked to the table (its UID, or the UID
// of the table entry named link when not given): a reservation of the name
// completed with its UID kept, else a new entry.
void put_index(Dict* dict, const std::string& name, const std::string& link, std::optional<uint32_t> linkNumber)
{
    Entry ix = make_entry(kTypeIndex, 0, name);
    ix.link = link;
    ix.linkNumber = linkNumber.value_or(0);
    ix.linkToTable = !linkNumber;
    const std::string reserved = key_of(kTypeIndex, 1, name);
    if (dict->count(reserved)) {
        ix.uid = dict->at(reserved).uid;
        dict->erase(reserved);
    } else {
        ix.newUid = true;
    }
    (*dict)[ix.key()] = ix;
}

// ---- the model

struct DatabaseModel {
    std::string name, path;
    bool host = true;          // the dictionary a host file, else a directory
    Dict dict;
    uint32_t topUid = 998;     // every UID the dictionary held is at most this
    kvdbDatabase* handle = nullptr;   // connected when not null
};

struct Model {
    Dict session;
    uint32_t sessionTopUid = 998;
    std::map<std::string, DatabaseModel> databases;   // by upper name
    std::map<std::string, DatabaseModel> dropped;     // files without an entry, by name
    std::set<std::string> files;                      // files and directories that exist
    std::set<std::string> gone;                       // ... that do not
};

// The model's expected entries with the new UIDs and link numbers taken
// from what the dictionary holds, when it can: true when every expected
// entry is there with the fields expected and nothing else is.
bool same(const Dict& model, uint32_t topUid, const Dict& got, std::string* why)
{
    why->clear();
    if (model.size() != got.size()) {
        *why = "entries " + std::to_string(got.size()) + ", expected " + std::to_string(model.size());
    }
    std::map<std::string, uint32_t> tableUids;
    for (const auto& [key, want] : model) {
        auto it = got.find(key);
        if (it == got.end()) {
            *why += " missing " + describe(want);
            continue;
        }
        if (want.type == kTypeTable)
            tableUids[upper(want.name)] = it->second.uid;
    }
    bool equal = why->empty();
    for (const auto& [key, have] : got) {
        auto it = model.find(key);
        if (it == model.end()) {
            *why += " unexpected " + describe(have);
            equal = false;
            continue;
        }
        Entry want = it->second;
        if (want.newUid) {
            if (have.uid <= topUid) {
                *why += " a new UID " + std::to_string(have.uid) + " not above " + std::to_string(topUid);
                equal = false;
            }
            want.uid = have.uid;
        }
        if (want.linkToTable)
            want.linkNumber = tableUids.count(upper(want.link)) ? tableUids[upper(want.link)] : 0;
        if (describe(want) != describe(have)) {
            *why += "\n  got    " + describe(have) + "\n  wanted " + describe(want);
            equal = false;
        }
    }
    return equal;
}

// Fixes the model's new UIDs and link numbers to what the dictionary holds
// (after same() said they fit) and raises its top UID.
void adopt(Dict* model, uint32_t* topUid, const Dict& got)
{
    for (auto& [key, want] : *model) {
        const Entry& have = got.at(key);
        want.uid = have.uid;
        want.linkNumber = have.linkNumber;
        want.newUid = want.linkToTable = false;
        *topUid = std::max(*topUid, have.uid);
    }
}

// ---- the test

class DictionaryModel : public SessionTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        dir_ = temp_.path();
        fs::create_directories(dir_ + "/tabs");
        fs::create_directories(dir_ + "/mirror");
        host_ = GetParam();
    }
    void TearDown() override
    {
        if (session_ != nullptr) {
            for (auto& [key, db] : model_.databases)
                if (db.handle != nullptr)
                    kvdbDatabaseFree(db.handle);
            kvdbSessionLogout(session_);
            kvdbSessionFree(session_);
        }
        SessionTest::TearDown();
    }

    std::mt19937 rng_;
    int pick(int n) { return int(rng_() % uint32_t(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    // A type-0 session whose dictionary lives in the test's directory, in
    // the form of the test, logged on.
    void start()
    {
        int32_t error = 0;
        session_ = kvdbSessionAlloc(kvdbSessionOwnDictionary, &error);
        ASSERT_NE(session_, nullptr) << error;
        ASSERT_EQ(kvdbSessionSetPath(session_, dir_.c_str()), 0);
        ASSERT_EQ(kvdbDictionarySetSuperfile(session_, host_ ? 1 : 0), 0);
        ASSERT_EQ(kvdbSessionCreateDictionary(session_, nullptr, nullptr, nullptr), 0) << session_->lastError;
        logon();
        const std::string file = dir_ + "/kvdbdict.fsd";
        model_.files.insert(host_ ? file : file + "/kvdbdict.dat");
    }
    void logon()
    {
        ASSERT_EQ(kvdbSessionSetPath(session_, dir_.c_str()), 0);
        ASSERT_EQ(kvdbSessionLogon(session_, nullptr, nullptr, nullptr), 0) << session_->lastError;
    }
    void relog()
    {
        ASSERT_EQ(kvdbSessionLogout(session_), 0) << session_->lastError;
        for (auto& [key, db] : model_.databases) {
            if (db.handle != nullptr)
                kvdbDatabaseFree(db.handle);
            db.handle = nullptr;
        }
        logon();
    }

    // ---- the checks

    // The dictionaries hold what the model says (a database that is not
    // connected is read through a connection of its own).
    bool dictionaries_equal(const Model& model, std::string* why)
    {
        Dict got;
        if (!read_dictionary(session_->dictionary, &got)) {
            *why = "the session dictionary cannot be read";
            return false;
        }
        if (!same(model.session, model.sessionTopUid, got, why)) {
            *why = "session dictionary:" + *why;
            return false;
        }
        for (const auto& [key, db] : model.databases) {
            kvdbDatabase* handle = db.handle;
            if (handle == nullptr) {
                handle = kvdbDatabaseAlloc(session_);
                const int32_t code = kvdbDatabaseConnect(handle, db.name.c_str());
                if (code != 0) {
                    *why = "database " + db.name + " does not connect: " + std::to_string(code);
                    kvdbDatabaseFree(handle);
                    return false;
                }
            }
            const ::testing::AssertionResult read = read_dictionary(handle->dictionary, &got);
            if (handle != db.handle)
                kvdbDatabaseFree(handle);
            if (!read) {
                *why = "database " + db.name + " cannot be read: " + read.message();
                return false;
            }
            if (!same(db.dict, db.topUid, got, why)) {
                *why = "database " + db.name + ":" + *why;
                return false;
            }
        }
        return true;
    }

    void adopt_all()
    {
        Dict got;
        ASSERT_TRUE(read_dictionary(session_->dictionary, &got));
        adopt(&model_.session, &model_.sessionTopUid, got);
        for (auto& [key, db] : model_.databases) {
            kvdbDatabase* handle = db.handle != nullptr ? db.handle : kvdbDatabaseAlloc(session_);
            if (handle != db.handle) {
                ASSERT_EQ(kvdbDatabaseConnect(handle, db.name.c_str()), 0);
            }
            ASSERT_TRUE(read_dictionary(handle->dictionary, &got));
            if (handle != db.handle)
                kvdbDatabaseFree(handle);
            adopt(&db.dict, &db.topUid, got);
        }
    }

    // Walks, counts and finds of the interface and the files on disk.
    void check_calls()
    {
        std::vector<std::string> names;
        for (const auto& [key, e] : model_.session)
            if (e.type == kTypeDatabase && e.status == 0)
                names.push_back(e.name);
        std::sort(names.begin(), names.end(), [](auto& a, auto& b) { return upper(a) < upper(b); });
        std::vector<std::string> walked;
        char name[130], path[600];
        for (int32_t code = kvdbSessionFirstDatabase(session_, name, sizeof name, path, sizeof path); code == 0;
             code = kvdbSessionNextDatabase(session_, name, sizeof name, path, sizeof path)) {
            walked.push_back(name);
            const DatabaseModel& db = model_.databases.at(upper(name));
            const std::string file = (db.path.empty() ? "" : db.path + "/") + db.name + (db.host ? ".fdd" : "");
            EXPECT_EQ(path, file) << name;
        }
        EXPECT_EQ(walked, names);
        for (auto& [key, db] : model_.databases) {
            SCOPED_TRACE(db.name);
            uint32_t uid = 0;
            EXPECT_EQ(kvdbSessionGetDatabaseUid(session_, db.name.c_str(), &uid), 0);
            EXPECT_EQ(uid, model_.session.at("1/0/" + key).uid);
            EXPECT_EQ(kvdbSessionFindDatabaseByUid(session_, uid, name, sizeof name, path, sizeof path), 0);
            EXPECT_EQ(upper(name), key);
            if (db.handle == nullptr)
                continue;
            std::vector<std::string> tables, seen;
            uint32_t sqlFlag = 0;
            for (const auto& [k, e] : db.dict) {
                if (e.type == kTypeTable && e.status == 0)
                    tables.push_back(e.name);
                if (e.type == kTypeSqlFlag)
                    sqlFlag = (e.version & 0xFFFF) + 1;
            }
            std::sort(tables.begin(), tables.end(), [](auto& a, auto& b) { return upper(a) < upper(b); });
            for (int32_t code = kvdbDatabaseFirstTable(db.handle, name, sizeof name, path, sizeof path); code == 0;
                 code = kvdbDatabaseNextTable(db.handle, name, sizeof name, path, sizeof path))
                seen.push_back(name);
            EXPECT_EQ(seen, tables);
            EXPECT_EQ(kvdbDatabaseTableCount(db.handle), int32_t(tables.size()));
            for (const auto& [k, e] : db.dict) {
                if (e.type != kTypeTable)
                    continue;
                const bool entered = e.status == 0;
                EXPECT_EQ(kvdbDatabaseFindTable(db.handle, e.name.c_str(), nullptr, 0), entered ? 0 : kMissing)
                    << e.name;
                if (!entered)
                    continue;
                EXPECT_EQ(kvdbDatabaseGetTableUid(db.handle, upper(e.name).c_str(), &uid), 0);
                EXPECT_EQ(uid, e.uid) << e.name;
                EXPECT_EQ(kvdbDatabaseFindTableByUid(db.handle, e.uid, name, sizeof name, path, sizeof path), 0);
                EXPECT_EQ(name, e.name);
            }
            EXPECT_EQ(kvdbDictionaryGetSqlFlag(db.handle), sqlFlag);
        }
        for (const std::string& file : model_.files)
            EXPECT_TRUE(fs::exists(file)) << file;
        for (const std::string& file : model_.gone)
            EXPECT_FALSE(fs::exists(file)) << file;
    }

    // ---- operations: each predicts its answer and the model after it

    struct Operation {
        std::string what;
        std::function<int32_t()> run;
        int32_t expected = 0;
        Model after;
    };

    std::string fdd(const DatabaseModel& db) const { return db.path + "/" + db.name + ".fdd"; }

    // A database entry of a name from a small pool, in either case, with
    // an extension now and then.
    Operation create_database()
    {
        Operation op;
        std::string name = std::string(chance(50) ? "Db" : "DB") + std::to_string(pick(4));
        const std::string arg = chance(20) ? name + ".x" : name;
        const bool host = chance(50);
        const std::string path = dir_ + (chance(30) ? "/" : "");
        op.what = "create database " + arg + (host ? " (host)" : " (directory)");
        op.after = model_;
        DatabaseModel db{name, dir_, host, {}, 998, nullptr};
        const bool filesThere = fs::exists(fdd(db));
        if (filesThere)   // a dictionary of the other form: its own code
            op.expected = fs::is_directory(fdd(db)) != host ? kExists : kSomeFailure;
        else if (model_.session.count("1/0/" + upper(name)))
            op.expected = KVDBRET_DBEXISTS;
        else {
            Entry e = make_entry(kTypeDatabase, 0, name);
            e.path = dir_;
            e.superExt = host ? ".fdd" : "";
            e.newUid = true;
            op.after.session[e.key()] = e;
            op.after.databases[upper(name)] = db;
            op.after.files.insert(host ? fdd(db) : fdd(db) + "/kvdbdict.dat");
            op.after.gone.erase(fdd(db));
        }
        op.run = [this, arg, path, host] {
            kvdbDictionarySetSuperfile(session_, host ? 1 : 0);
            char copy[64];
            std::snprintf(copy, sizeof copy, "%s", arg.c_str());
            return kvdbDatabaseCreate(session_, copy, path.c_str());
        };
        return op;
    }

    // A dropped database entered again from its files (a name in another
    // case names other files: 4094).
    Operation add_database()
    {
        Operation op;
        op.after = model_;
        std::string name = "Db" + std::to_string(pick(4));
        if (!model_.dropped.empty() && chance(80)) {
            auto it = model_.dropped.begin();
            std::advance(it, pick(int(model_.dropped.size())));
            name = it->first;
        }
        op.what = "add database " + name;
        const auto dropped = model_.dropped.find(name);
        const auto entered = model_.databases.find(upper(name));
        if (!fs::exists(dir_ + "/" + name + ".fdd"))
            op.expected = KVDBRET_DBFILEOPEN;
        else if (entered != model_.databases.end() && entered->second.handle != nullptr)
            op.expected = kSomeFailure;   // open here already: 4094 or 4021 by its open mode
        else if (!entered_anywhere(name) && dropped == model_.dropped.end())
            op.expected = kSomeFailure;   // what a failed create left: no dictionary the model knows
        else if (model_.session.count(key_of(kTypeDatabase, 0, name)))
            op.expected = KVDBRET_DBEXISTS;
        else {
            DatabaseModel db = dropped->second;
            Entry e = make_entry(kTypeDatabase, 0, name);
            e.path = dir_;
            e.superExt = db.host ? ".fdd" : "";
            e.newUid = true;
            op.after.session[e.key()] = e;
            op.after.dropped.erase(name);
            op.after.databases[upper(name)] = db;   // its dictionary as the drop left it
        }
        op.run = [this, name] { return kvdbDatabaseAdd(session_, name.c_str(), dir_.c_str()); };
        return op;
    }

    bool entered_anywhere(const std::string& name) const
    {
        return model_.session.count(key_of(kTypeDatabase, 0, name)) != 0;
    }

    DatabaseModel* some_database()
    {
        if (model_.databases.empty())
            return nullptr;
        auto it = model_.databases.begin();
        std::advance(it, pick(int(model_.databases.size())));
        return &it->second;
    }

    DatabaseModel* connected_database()
    {
        std::vector<DatabaseModel*> connected;
        for (auto& [key, db] : model_.databases)
            if (db.handle != nullptr)
                connected.push_back(&db);
        return connected.empty() ? nullptr : connected[size_t(pick(int(connected.size())))];
    }

    // Removes the database entry; with its files too when deleting.
    Operation remove_database(bool deleting)
    {
        Operation op;
        DatabaseModel* db = some_database();
        const std::string name = db != nullptr && (sweeping_ || chance(95)) ? db->name : "nodb";
        if (db != nullptr && (!deleting || sweeping_) && db->handle != nullptr) {
            EXPECT_EQ(kvdbDatabaseDisconnect(db->handle), 0);
            kvdbDatabaseFree(db->handle);
            db->handle = nullptr;
        }
        op.what = std::string(deleting ? "delete" : "drop") + " database " + name;
        op.after = model_;
        const std::string key = upper(name);
        if (db == nullptr || name == "nodb")
            op.expected = kMissing;
        else if (deleting && db->handle != nullptr)
            op.expected = KVDBRET_ACTIVE;
        else {
            op.after.session.erase("1/0/" + key);
            op.after.databases.erase(key);
            if (!deleting) {
                DatabaseModel kept = *db;
                kept.handle = nullptr;   // its dictionary stays as it was
                op.after.dropped[db->name] = kept;
            }
            if (deleting) {
                op.after.files.erase(db->host ? fdd(*db) : fdd(*db) + "/kvdbdict.dat");
                op.after.gone.insert(fdd(*db));
            }
        }
        op.run = [this, name, deleting] {
            return deleting ? kvdbDatabaseDelete(session_, name.c_str()) : kvdbDatabaseDrop(session_, name.c_str());
        };
        return op;
    }

    // The files of table "tab<n>" in tabs, with its one index "ix<n % 4>"
    // (so that some tables' index names clash); tab4 is mirrored in
    // mirror. Made again when a delete took them.
    void make_table_files(int n)
    {
        const std::string physical = "tab" + std::to_string(n);
        const std::string extension = n % 2 == 0 ? ".dat" : ".dbf";
        const bool mirrored = n == 4;
        const std::string file = dir_ + "/tabs/" + physical + extension;
        if (fs::exists(file))
            return;
        kvdbTable* t = kvdbTableAlloc(session_);
        ASSERT_NE(t, nullptr);
        const std::string path = dir_ + "/tabs" + (mirrored ? "|" + dir_ + "/mirror" : "");
        ASSERT_EQ(kvdbSetTablePath(t, path.c_str()), 0);
        ASSERT_EQ(kvdbSetTableDataExt(t, extension.c_str()), 0);
        kvdbField* id = kvdbAddField(t, "id", KV_INT4, 4);
        kvdbAddField(t, "label", KV_FSTRING, 12);
        const std::string index = "ix" + std::to_string(n % 4);
        ASSERT_NE(kvdbAddSegment(kvdbAddIndex(t, index.c_str(), 0, 0, 0), id, 12), nullptr);
        ASSERT_EQ(kvdbCreateTable(t, physical.c_str(), kPlainCreate), 0) << session_->lastError;
        kvdbTableFree(t);
        std::vector<std::string> made = {file, dir_ + "/tabs/" + physical + ".idx"};
        if (mirrored) {
            made.push_back(dir_ + "/mirror/" + physical + extension);
            made.push_back(dir_ + "/mirror/" + physical + ".idx");
        }
        for (const std::string& f : made) {
            model_.files.insert(f);
            model_.gone.erase(f);
        }
    }

    // A table entered under a random path mode (its files made first):
    // modes 0 and 1 reduce both names, 2 takes both as given, 3 the
    // physical name as given, 4 the logical one; the extension comes from
    // the physical name in modes 0, 1 and 4, and an empty one is ".dat"
    // but in modes 1 and 4. A null path takes the physical name's
    // directory; "d1|d2" with a physical "p|m" enters the mirror m in d2.
    Operation add_table(DatabaseModel* db)
    {
        Operation op;
        uint32_t mode = uint32_t(pick(5));
        int n = pick(6);
        if (mode >= 2 && mode <= 3 && n % 2 == 1)
            --n;   // a physical name as given has no extension in it: ".dat"
        if (n == 4 && sweeping_)
            n = 2;   // a failed write leaves the mirror pair differing (549 at the next open)
        if (n == 4)
            mode = 0;
        const bool mirrored = n == 4;
        const std::string physical = "tab" + std::to_string(n);
        const std::string extension = n % 2 == 0 ? ".dat" : ".dbf";
        make_table_files(n);
        const std::string tabs = dir_ + "/tabs";
        std::string logicalArg = chance(70) ? physical : "Log" + std::to_string(pick(3));
        std::string logical = logicalArg;
        if ((mode == 0 || mode == 1 || mode == 3) && chance(30))
            logicalArg = "some/dir/" + logicalArg + ".q";
        std::string physicalArg, pathArg = tabs;
        bool givenPath = true;
        if (mirrored) {
            physicalArg = physical + "|" + physical;
            pathArg = tabs + "|" + dir_ + "/mirror";
        } else if (mode == 2 || mode == 3) {
            physicalArg = physical;
        } else {
            givenPath = chance(50);
            physicalArg = tabs + "/" + physical + (mode == 0 && extension == ".dat" && chance(50) ? "" : extension);
        }
        const std::string dataExt = mode == 2 || mode == 3 ? ".dat" : extension;
        op.what = "add table " + logicalArg + " on " + physicalArg + " at " + (givenPath ? pathArg : "(null)") +
                  " mode " + std::to_string(mode) + " to " + db->name;
        op.after = model_;
        Dict& dict = op.after.databases.at(upper(db->name)).dict;
        std::string storedPath = tabs;
        if (mirrored)
            storedPath += "|" + dir_ + "/mirror/" + physical + ".ext";
        const std::string indexName = logical == physical ? "ix" + std::to_string(n % 4) : logical + "_0";
        const std::string reservedKey = key_of(kTypeTable, 1, logical);
        const std::string reservedIndex = key_of(kTypeIndex, 1, indexName);
        if (!dict.count(reservedKey) && dict.count(key_of(kTypeTable, 0, logical))) {
            op.expected = KVDBRET_DUPNAME;
        } else if (!dict.count(reservedIndex) && dict.count(key_of(kTypeIndex, 0, indexName))) {
            op.expected = KVDBRET_DUPINDEX;
        } else {
            Entry e;
            if (dict.count(reservedKey)) {
                e = dict.at(reservedKey);   // name, physical name and UID kept
                dict.erase(reservedKey);
                e.status = 0;
                e.path = tabs;
            } else {
                e = make_entry(kTypeTable, 0, logical);
                e.physical = physical;
                e.path = storedPath;
                e.newUid = true;
            }
            e.dataExt = dataExt;
            e.indexExt = ".idx";
            dict[e.key()] = e;
            put_index(&dict, indexName, logical, std::nullopt);
        }
        kvdbDatabase* handle = db->handle;
        op.run = [handle, mode, logicalArg, physicalArg, pathArg, givenPath] {
            EXPECT_EQ(kvdbDatabaseSetPathMode(handle, mode), 0);
            return kvdbDatabaseAddTable(handle, logicalArg.c_str(), physicalArg.c_str(),
                                        givenPath ? pathArg.c_str() : nullptr);
        };
        return op;
    }

    // A table or index reserved: the UID of what is there, else a new
    // reserved entry.
    Operation reserve(DatabaseModel* db, bool index)
    {
        Operation op;
        const std::string name = index ? "ix" + std::to_string(pick(8)) : "tab" + std::to_string(pick(8));
        const uint32_t type = index ? kTypeIndex : kTypeTable;
        op.what = std::string("reserve ") + (index ? "index " : "table ") + name + " in " + db->name;
        op.after = model_;
        Dict& dict = op.after.databases.at(upper(db->name)).dict;
        std::optional<uint32_t> uid;
        for (uint32_t status : {0u, 1u})
            if (!uid && dict.count(key_of(type, status, name)))
                uid = dict.at(key_of(type, status, name)).uid;
        if (!uid) {
            Entry e = make_entry(type, 1, name);
            e.newUid = true;
            dict[e.key()] = e;
        }
        kvdbDatabase* handle = db->handle;
        op.run = [handle, name, index, uid] {
            uint32_t got = 0;
            const int32_t code = index ? kvdbDictionaryReserveIndex(handle, name.c_str(), &got)
                                       : kvdbDictionaryReserveTable(handle, name.c_str(), name.c_str(), &got);
            if (code == 0 && uid) {
                EXPECT_EQ(got, *uid) << name;
            }
            return code;
        };
        return op;
    }

    // An index entry renamed: its UID and link kept.
    Operation rename_index(DatabaseModel* db)
    {
        Operation op;
        std::vector<std::string> indexes;
        for (const auto& [k, e] : db->dict)
            if (e.type == kTypeIndex && e.status == 0)
                indexes.push_back(e.name);
        const std::string old = indexes.empty() || (!sweeping_ && chance(10)) ? "noix" : indexes[size_t(pick(int(indexes.size())))];
        const std::string fresh = "ix" + std::to_string(pick(8));
        op.what = "rename index " + old + " to " + fresh + " in " + db->name;
        op.after = model_;
        Dict& dict = op.after.databases.at(upper(db->name)).dict;
        const std::string oldKey = key_of(kTypeIndex, 0, old);
        if (dict.count(key_of(kTypeIndex, 1, fresh)) || upper(fresh) == upper(old)) {
            op.what = "skip";   // a reservation of the new name, or the name itself: not said
            op.run = [] { return 0; };
            return op;
        }
        const bool taken = dict.count(key_of(kTypeIndex, 0, fresh)) != 0;
        if (taken && !dict.count(oldKey))
            op.expected = kSomeFailure;   // 4051 or 101, whichever it looks up first
        else if (taken)
            op.expected = KVDBRET_DUPINDEX;
        else if (!dict.count(oldKey))
            op.expected = kMissing;
        else {
            Entry e = dict.at(oldKey);
            dict.erase(oldKey);
            e.name = e.physical = fresh;
            dict[e.key()] = e;
        }
        kvdbDatabase* handle = db->handle;
        op.run = [handle, fresh, old] { return kvdbDictionaryRenameIndex(handle, fresh.c_str(), old.c_str()); };
        return op;
    }

    // A table entry removed with its index entries; deleting removes its
    // files too (nothing changes when they cannot be opened).
    Operation remove_table(DatabaseModel* db, bool deleting)
    {
        Operation op;
        std::vector<const Entry*> tables;
        for (const auto& [k, e] : db->dict)
            if (e.type == kTypeTable && e.status == 0 && !(sweeping_ && e.physical == "tab4"))
                tables.push_back(&e);
        const Entry* table = tables.empty() || (!sweeping_ && chance(10)) ? nullptr : tables[size_t(pick(int(tables.size())))];
        const std::string name = table != nullptr ? (chance(50) ? upper(table->name) : table->name) : "notab";
        op.what = std::string(deleting ? "delete" : "drop") + " table " + name + " in " + db->name;
        op.after = model_;
        Dict& dict = op.after.databases.at(upper(db->name)).dict;
        std::vector<std::string> files;
        if (table != nullptr) {
            const std::string base = table->path.substr(0, table->path.find('|')) + "/" + table->physical;
            files = {base + table->dataExt, base + table->indexExt};
            if (table->path.find('|') != std::string::npos) {
                files.push_back(dir_ + "/mirror/" + table->physical + table->dataExt);
                files.push_back(dir_ + "/mirror/" + table->physical + table->indexExt);
            }
        }
        if (table == nullptr)
            op.expected = deleting ? KVDBRET_NOTFOUND : kMissing;
        else if (deleting && !fs::exists(files[0]))
            op.expected = kNoFile;
        else if (deleting && table->physical == "tab4" && table->path.find('|') == std::string::npos)
            op.expected = kSomeFailure;   // a completed reservation has no mirror part: its files do
        else {
            const std::string link = upper(table->name);
            for (auto it = dict.begin(); it != dict.end();)
                it = it->second.type == kTypeIndex && it->second.status == 0 && upper(it->second.link) == link
                         ? dict.erase(it)
                         : std::next(it);
            dict.erase(table->key());
            for (const std::string& file : files)
                if (deleting) {
                    op.after.files.erase(file);
                    op.after.gone.insert(file);
                }
        }
        kvdbDatabase* handle = db->handle;
        op.run = [handle, name, deleting] {
            return deleting ? kvdbDatabaseDeleteTable(handle, name.c_str(), nullptr)
                            : kvdbDatabaseDropTable(handle, name.c_str());
        };
        return op;
    }

    // An entered table opened through the database and its index entries
    // made to match its indexes: entries linked to it under other names
    // go, its index's entry comes (completing a reservation) unless the
    // name is taken.
    Operation sync_indexes(DatabaseModel* db)
    {
        Operation op;
        std::vector<const Entry*> tables;
        for (const auto& [k, e] : db->dict)
            if (e.type == kTypeTable && e.status == 0 && !(sweeping_ && e.physical == "tab4") && fs::exists(e.path.substr(0, e.path.find('|')) + "/" +
                                                                     e.physical + e.dataExt))
                tables.push_back(&e);
        if (tables.empty()) {
            op.what = "skip";
            op.run = [] { return 0; };
            return op;
        }
        const Entry table = *tables[size_t(pick(int(tables.size())))];
        op.what = "sync the index entries of " + table.name + " in " + db->name;
        op.after = model_;
        Dict& dict = op.after.databases.at(upper(db->name)).dict;
        const int n = table.physical[3] - '0';
        const std::string indexName = table.name == table.physical ? "ix" + std::to_string(n % 4) : table.name + "_0";
        for (auto it = dict.begin(); it != dict.end();)
            it = it->second.type == kTypeIndex && it->second.status == 0 && upper(it->second.link) == upper(table.name) &&
                         upper(it->second.name) != upper(indexName)
                     ? dict.erase(it)
                     : std::next(it);
        if (!dict.count(key_of(kTypeIndex, 0, indexName))) {
            put_index(&dict, indexName, table.name, table.uid);
        }
        kvdbDatabase* handle = db->handle;
        const std::string name = table.name;
        op.run = [handle, name] {
            kvdbTable* t = kvdbTableAlloc(handle);
            int32_t code = kvdbOpenTable(t, name.c_str(), 0);
            if (code == 0)
                code = kvdbDictionarySyncIndexes(handle, t);
            const int32_t closed = kvdbCloseTable(t);
            kvdbTableFree(t);
            return code != 0 ? code : closed;
        };
        return op;
    }

    Operation sql_flag(DatabaseModel* db)
    {
        Operation op;
        const uint32_t value = uint32_t(pick(8));
        op.what = "SQL flag " + std::to_string(value) + " in " + db->name;
        op.after = model_;
        Dict& dict = op.after.databases.at(upper(db->name)).dict;
        const std::string key = key_of(kTypeSqlFlag, 0, kSqlFlagName);
        if (value < 2)
            op.expected = 4006;
        else if (dict.count(key) && value <= (dict.at(key).version & 0xFFFF) + 1)
            op.expected = KVDBRET_BADMODE;
        else if (dict.count(key))
            dict.at(key).version = (value - 1) | kVersion;
        else {
            Entry e = make_entry(kTypeSqlFlag, 0, kSqlFlagName);
            e.version = (value - 1) | kVersion;
            e.newUid = true;
            dict[key] = e;
        }
        kvdbDatabase* handle = db->handle;
        op.run = [handle, value] { return kvdbDictionarySetSqlFlag(handle, uint16_t(value)); };
        return op;
    }

    // One operation that changes a dictionary, picked at random (null run
    // when none fits the state).
    Operation change()
    {
        DatabaseModel* db = connected_database();
        const int roll = pick(100);
        if (db == nullptr || roll < 8)
            return roll % 5 == 0 ? add_database() : create_database();
        if (roll < 12)
            return add_database();
        if (roll < 16)
            return remove_database(roll % 2 == 0);
        if (roll < 46)
            return add_table(db);
        if (roll < 58)
            return reserve(db, roll % 2 == 0);
        if (roll < 68)
            return rename_index(db);
        if (roll < 84)
            return remove_table(db, roll % 2 == 0);
        if (roll < 92)
            return sync_indexes(db);
        return sql_flag(db);
    }

    // Runs an operation and checks its answer and the dictionaries after.
    void apply(Operation op)
    {
        SCOPED_TRACE(op.what);
        if (op.what == "skip")
            return;
        const int32_t code = op.run();
        if (op.expected == kSomeFailure)
            ASSERT_NE(code, 0) << op.what;
        else
            ASSERT_EQ(code, op.expected) << op.what << " (last error " << session_->lastError << ")";
        model_ = op.after;
        std::string why;
        ASSERT_TRUE(dictionaries_equal(model_, &why)) << why;
        adopt_all();
    }

    // Runs fresh operations of the kind with the n-th write or open failed,
    // n = 1, 2, ... until one runs without reaching its failure.
    void sweep(const std::function<Operation()>& make)
    {
        sweeping_ = true;
    for (int n = 1; n < 400; ++n) {
            Operation op = make();
            if (op.what == "skip")
                return;
            SCOPED_TRACE(op.what + " with failure " + std::to_string(n));

            int32_t code = 0;
            {
                SeamGuard guard;
                countdown_fault::install_files();
                countdown_fault::arm(n);
                code = op.run();
                countdown_fault::countdown = 0;
            }
            std::string whyBefore, whyAfter;
            const bool before = dictionaries_equal(model_, &whyBefore);
            const bool after = dictionaries_equal(op.after, &whyAfter);
            if (before)
                for (const std::string& file : op.after.files)
                    if (!model_.files.count(file)) {
                        EXPECT_FALSE(fs::exists(file)) << file << " left by a failed operation";
                    }
            if (!countdown_fault::fired) {
                if (op.expected == kSomeFailure)
                    ASSERT_NE(code, 0);
                else
                    ASSERT_EQ(code, op.expected);
                ASSERT_TRUE(op.expected != 0 ? before : after) << whyBefore << whyAfter;
                if (op.expected == 0)
                    model_ = op.after;
                adopt_all();
                sweeping_ = false;
                return;
            }
            ASSERT_TRUE(before || after) << "between: before" << whyBefore << "\nafter" << whyAfter;
            if (op.expected != 0) {
                EXPECT_NE(code, 0);
                ASSERT_TRUE(before);
                continue;
            }
            if (before && after)
                continue;   // nothing for it to change: either answer
            ASSERT_EQ(code != 0, before) << "answer " << code;
            if (!before)
                model_ = op.after;
            adopt_all();
        }
        ADD_FAILURE() << "the sweep did not end";
    }

    // Connects or disconnects a database.
    void toggle_connection()
    {
        DatabaseModel* db = some_database();
        if (db == nullptr)
            return;
        SCOPED_TRACE("connection of " + db->name);
        if (db->handle != nullptr) {
            EXPECT_EQ(kvdbDatabaseConnect(db->handle, db->name.c_str()), KVDBRET_ACTIVE);
            ASSERT_EQ(kvdbDatabaseDisconnect(db->handle), 0);
            kvdbDatabaseFree(db->handle);
            db->handle = nullptr;
            return;
        }
        db->handle = kvdbDatabaseAlloc(session_);
        ASSERT_NE(db->handle, nullptr);
        ASSERT_EQ(kvdbDatabaseConnect(db->handle, upper(db->name).c_str()), 0) << db->name;
    }

    // The random steps of the seed, then a sweep of every kind of change
    // (database deletes too when asked: they end the sweeps).
    void sweep_all(uint32_t seed, bool databaseDeletes)
    {
        SCOPED_TRACE("sweeps after seed " + std::to_string(seed));
        ASSERT_NO_FATAL_FAILURE(run(seed, 12));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return create_database(); }));
        ASSERT_NO_FATAL_FAILURE(connect_one());
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return add_table(connected_database()); }));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return reserve(connected_database(), false); }));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return reserve(connected_database(), true); }));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return rename_index(connected_database()); }));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return sql_flag(connected_database()); }));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return sync_indexes(connected_database()); }));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return remove_table(connected_database(), true); }));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return remove_table(connected_database(), false); }));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return add_database(); }));
        ASSERT_NO_FATAL_FAILURE(sweep([this] { return remove_database(false); }));
        if (databaseDeletes) {
            ASSERT_NO_FATAL_FAILURE(sweep([this] { return remove_database(true); }));
        }
    }

    // A fresh session, directory and model for the next seed.
    void restart()
    {
        TearDown();
        model_ = Model{};
        session_ = nullptr;
        fs::remove_all(dir_);
        SetUp();
    }

    // body(s) for the seeds KV_DICT_MODEL_SEEDS asks (else count), each
    // on a fresh start.
    void for_seeds(int count, const std::function<void(int)>& body)
    {
        const int seeds = env_number("KV_DICT_MODEL_SEEDS", count);
        for (int s = 0; s < seeds && !HasFatalFailure(); ++s) {
            if (s > 0)
                restart();
            body(s);
        }
    }

    // Connects a database when none is.
    void connect_one()
    {
        if (connected_database() != nullptr)
            return;
        for (auto& [key, db] : model_.databases) {
            db.handle = kvdbDatabaseAlloc(session_);
            ASSERT_EQ(kvdbDatabaseConnect(db.handle, db.name.c_str()), 0) << db.name;
            return;
        }
        FAIL() << "no database to connect";
    }

    void run(uint32_t seed, int steps)
    {
        rng_.seed(seed);
        ASSERT_NO_FATAL_FAILURE(start());
        const int relogEvery = 5 + pick(6);
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            if (step % relogEvery == relogEvery - 1) {
                ASSERT_NO_FATAL_FAILURE(relog());
                std::string why;
                ASSERT_TRUE(dictionaries_equal(model_, &why)) << why;
            }
            if ((connected_database() == nullptr && !model_.databases.empty()) || chance(12))
                ASSERT_NO_FATAL_FAILURE(toggle_connection());
            else
                ASSERT_NO_FATAL_FAILURE(apply(change()));
            ASSERT_NO_FATAL_FAILURE(check_calls());
        }
    }

    TempDir temp_;
    std::string dir_;
    bool host_ = true;
    bool sweeping_ = false;   // no operations on names that are not there
    kvdbSession* session_ = nullptr;
    Model model_;
};

TEST_P(DictionaryModel, RandomOperationsKeepTheDictionariesAsTheModel)
{
    const int steps = env_number("KV_DICT_MODEL_STEPS", 40);
    for_seeds(2, [&](int s) { run(uint32_t(69 + s * 7919 + (host_ ? 0 : 1)), steps); });
}

// Every kind of change with the n-th file call failed, on states the
// random steps built.
TEST_P(DictionaryModel, FailuresLeaveTheStateBeforeOrAfter)
{
    for_seeds(1, [&](int s) { sweep_all(uint32_t(4129 + s * 104729 + (host_ ? 0 : 1)), true); });
}

// Seeds whose sweeps once ended between before and after: a table drop
// whose entry removal failed after its index entries went (failure 23 of
// "drop table LOG1"), a database delete that failed after its files went
// (failure 37 of "delete database").
TEST_P(DictionaryModel, TableDropFailuresLeaveTheStateBeforeOrAfter)
{
    sweep_all(host_ ? 423045 : 1575065, false);
}

TEST_P(DictionaryModel, DatabaseDeleteFailuresLeaveTheStateBeforeOrAfter)
{
    sweep_all(uint32_t(4129 + (host_ ? 0 : 1)), true);
}

// A table add whose dictionary record write failed at the header write of
// an empty index's first root left that index a key of the freed record:
// the name walk later met it (114, or 160 once the place held another
// record), first in a sync after failed table opens.
TEST_P(DictionaryModel, SyncAfterFailedOpensLeavesTheStateBeforeOrAfter)
{
    sweep_all(1470335, true);
}

INSTANTIATE_TEST_SUITE_P(Forms, DictionaryModel, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "HostFile" : "Directory"; });

} // namespace
