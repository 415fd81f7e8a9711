// A model of a table's definition, kept in plain vectors and written from
// the rules of the field and index objects alone, against the objects
// themselves: a seeded driver adds, inserts, deletes, moves and renames
// fields, virtual fields, indexes and segments of every kind, toggles
// duplicates, null keys and create mode 0x100, sets and clears defaults,
// and now and then "loads" the definition (deleted objects dropped, every
// flag cleared, as an alter and a reopen leave it). After every step the
// numbering, hashes, change flags, key lengths, each field's segment list
// and the default count must agree. KV_MODEL_SEEDS and KV_MODEL_STEPS give
// more runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/handle_builders.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/table.h"
#include "tableapi/lists.h"

namespace {

constexpr int kRowid = -2;
constexpr int kNoField = -1;

struct MField {
    int id = 0;
    std::string name;
    uint32_t type = 0;
    uint32_t length = 0;
    uint32_t flags = 1;
    bool virt = false;
    bool hasDefault = false;
    std::set<int> segs;   // ids of the segments that use it
    kvdbField* real = nullptr;
};

struct MSeg {
    int id;
    int field;            // field id, kNoField, kRowid
    int32_t length;
    uint32_t flags = 1;
    kvdbSegment* real = nullptr;
};

struct MIndex {
    std::string name;
    bool dups = false;
    bool nullKey = false;
    uint32_t flags = 1;
    std::vector<MSeg> segs;
    kvdbIndex* real = nullptr;
};

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

uint32_t model_hash(const std::string& name)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < name.size(); ++i)
        sum += uint32_t(static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(name[i])))) *
               uint32_t(i & 0xFFFF);
    if (sum == 0)
        sum = name.empty() ? 1 : uint32_t(std::toupper(static_cast<unsigned char>(name[0]))) + 1;
    return sum;
}

bool hidden(const std::string& name)
{
    const std::string u = upper(name);
    return u == "$DELFLD$" || u == "$NULFLD$" || u == "$RECBYT$" || u == "$ROWID$";
}

int env_or(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

class Model {
public:
    explicit Model(uint32_t seed) : rng_(seed) {}

    std::vector<MField> users, virts;
    std::vector<MIndex> indexes;
    uint32_t defaultCount = 0;
    bool eight = false;   // create mode 0x100
    int nextId = 1;

    int32_t suffix() const { return eight ? 8 : 4; }
    int32_t key_length(const MIndex& x) const
    {
        int32_t sum = x.dups ? suffix() : 0;
        for (const MSeg& s : x.segs)
            if ((s.flags & 2) == 0)
                sum += s.field == kRowid ? 8 : s.length;
        return sum;
    }
    MField* field_by_id(int id)
    {
        for (auto* list : {&users, &virts})
            for (MField& f : *list)
                if (f.id == id)
                    return &f;
        return nullptr;
    }
    // The field a segment uses, or null.
    MField* owner(const MSeg& s) { return s.field >= 0 ? field_by_id(s.field) : nullptr; }
    // A freed field: no segment names it any more.
    void forget(int id)
    {
        for (MIndex& x : indexes)
            for (MSeg& s : x.segs)
                if (s.field == id)
                    s.field = kNoField;
    }
    bool name_used(const std::string& name, const MField* except = nullptr) const
    {
        for (const auto* list : {&users, &virts})
            for (const MField& f : *list)
                if (&f != except && upper(f.name) == upper(name))
                    return true;
        return false;
    }
    std::mt19937 rng_;
};

class DefinitionModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        session_ = handles_.session();
        table_ = kvdbTableAlloc(session_);
        ASSERT_NE(table_, nullptr);
        ASSERT_EQ(kvdbSetVirtualFieldHook(table_, [](void*) { return 0; }), 0);
    }
    void TearDown() override { kvdbTableFree(table_); }

    void run(uint32_t seed, int steps);

    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    kvdbTable* table_ = nullptr;
};

struct Driver {
    Model& m;
    kvdbTable* t;
    std::vector<std::string> log;

    uint32_t pick(uint32_t n) { return n == 0 ? 0 : uint32_t(m.rng_() % n); }

    std::string new_name()
    {
        static const char* stems[] = {"id", "Price", "PRICE", "name", "Qty", "$rowid$", "Note", "x"};
        return std::string(stems[pick(8)]) + (pick(3) == 0 ? "" : std::to_string(pick(12)));
    }

    void field_type(uint32_t* type, int64_t* length)
    {
        switch (pick(5)) {
        case 0: *type = KV_INT4; *length = 4; break;
        case 1: *type = KV_INT8; *length = 8; break;
        case 2: *type = KV_JSON; *length = 100; break;
        case 3: *type = KV_PSTRING; *length = pick(3) == 0 ? 300 : 1 + pick(40); break;
        default: *type = KV_STRING; *length = 1 + pick(40); break;
        }
    }

    static uint32_t normal(uint32_t type, int64_t length)
    {
        return type == KV_INT4 ? 4 : type == KV_INT8 ? 8 : uint32_t(length);
    }

    // The code a new field of this name and length gets.
    int32_t add_code(const std::string& name, uint32_t type, int64_t length)
    {
        if (hidden(name))
            return 4136;
        if (m.name_used(name))
            return 4016;
        if (type == KV_PSTRING && length > 255)
            return 4043;
        return 0;
    }

    void add_field(bool virt, bool insert)
    {
        const std::string name = new_name();
        uint32_t type = 0;
        int64_t length = 0;
        field_type(&type, &length);
        const int32_t position = insert ? int32_t(pick(uint32_t(m.users.size()) + 1)) : -1;
        log.push_back(std::string(virt ? "virtual " : insert ? "insert " : "add ") + name + " " +
                      std::to_string(type) + "/" + std::to_string(length) + " at " + std::to_string(position));
        kvdbField* real = virt ? kvdbAddVirtualField(t, name.c_str(), type, length, nullptr)
                          : insert ? kvdbInsertField(t, position, name.c_str(), type, length)
                                   : kvdbAddField(t, name.c_str(), type, length);
        int32_t expected = add_code(name, type, length);
        if (insert && (position >= int32_t(m.users.size())))
            expected = 4005;
        ASSERT_EQ(real == nullptr ? int32_t(t->session->lastError) : 0, expected);
        if (real == nullptr)
            return;
        MField f;
        f.id = m.nextId++;
        f.name = name;
        f.type = type;
        f.length = normal(type, length);
        f.virt = virt;
        f.real = real;
        auto& list = virt ? m.virts : m.users;
        list.insert(insert ? list.begin() + position : list.end(), f);
    }

    void delete_segment(MIndex& x, size_t n)
    {
        MSeg& s = x.segs[n];
        if (MField* f = m.owner(s))
            f->segs.erase(s.id);
        if (s.flags & 1)
            x.segs.erase(x.segs.begin() + long(n));
        else
            s.flags |= 2;
    }

    void delete_field()
    {
        if (m.users.empty())
            return;
        const size_t i = pick(uint32_t(m.users.size()));
        log.push_back("delete field " + m.users[i].name);
        ASSERT_EQ(kvdbDeleteField(t, int32_t(i)), 0);
        MField& f = m.users[i];
        // every segment that uses the field goes first
        while (!f.segs.empty()) {
            const int id = *f.segs.begin();
            for (MIndex& x : m.indexes)
                for (size_t n = 0; n < x.segs.size(); ++n)
                    if (x.segs[n].id == id) {
                        delete_segment(x, n);
                        goto next;
                    }
        next:;
        }
        if (f.flags & 1) {
            m.forget(f.id);
            m.users.erase(m.users.begin() + long(i));
        } else {
            f.flags |= 2;
        }
    }

    void move_field()
    {
        if (m.users.empty())
            return;
        const size_t from = pick(uint32_t(m.users.size()));
        const size_t to = pick(uint32_t(m.users.size()) + 1);
        log.push_back("move field " + m.users[from].name + " to " + std::to_string(to));
        ASSERT_EQ(kvdbMoveField(m.users[from].real, int32_t(to)), 0);
        if (from == to)
            return;
        MField f = m.users[from];
        f.flags |= 4;
        m.users.erase(m.users.begin() + long(from));
        if (to >= m.users.size())
            m.users.push_back(f);
        else
            m.users.insert(m.users.begin() + long(to), f);
    }

    void rename_field()
    {
        auto& list = pick(4) == 0 && !m.virts.empty() ? m.virts : m.users;
        if (list.empty())
            return;
        MField& f = list[pick(uint32_t(list.size()))];
        const std::string name = new_name();
        log.push_back("rename " + f.name + " to " + name);
        int32_t expected = 0;
        if (upper(name) == upper(f.name))
            expected = -1;   // nothing changes
        else if (hidden(name))
            expected = 4136;
        else if (m.name_used(name, &f))
            expected = 4016;
        ASSERT_EQ(kvdbFieldRename(f.real, name.c_str()), expected < 0 ? 0 : expected);
        if (expected == 0) {
            f.name = name;
            f.flags |= 0x10;
        }
    }

    void toggle_default()
    {
        auto& list = pick(3) == 0 && !m.virts.empty() ? m.virts : m.users;
        if (list.empty())
            return;
        MField& f = list[pick(uint32_t(list.size()))];
        if (pick(2) == 0) {
            log.push_back("default " + f.name);
            const uint8_t text[] = "1";
            ASSERT_EQ(kvdbFieldSetDefault(f.real, text, 2), 0);
            if (!f.hasDefault)
                ++m.defaultCount;
            f.hasDefault = true;
        } else {
            log.push_back("clear default " + f.name);
            ASSERT_EQ(kvdbFieldClearDefault(f.real), 0);
            if (f.hasDefault && m.defaultCount > 0)
                --m.defaultCount;
            f.hasDefault = false;
        }
    }

    void add_index()
    {
        const std::string name = "ix" + std::to_string(pick(10)) + (pick(6) == 0 ? "$ROWID$" : "");
        const std::string used = pick(8) == 0 ? "$ROWID$" : name;
        const bool dups = pick(2) == 0;
        log.push_back("index " + used + (dups ? " dups" : ""));
        kvdbIndex* real = kvdbAddIndex(t, used.c_str(), 0, dups ? 1 : 0, 0);
        int32_t expected = 0;
        if (hidden(used))
            expected = 4136;
        else
            for (const MIndex& x : m.indexes)
                if (upper(x.name) == upper(used))
                    expected = 4051;
        ASSERT_EQ(real == nullptr ? int32_t(t->session->lastError) : 0, expected);
        if (real != nullptr) {
            MIndex x;
            x.name = used;
            x.dups = dups;
            x.real = real;
            m.indexes.push_back(x);
        }
    }

    void delete_index()
    {
        if (m.indexes.empty())
            return;
        const size_t i = pick(uint32_t(m.indexes.size()));
        log.push_back("delete index " + m.indexes[i].name);
        ASSERT_EQ(kvdbDeleteIndex(t, int32_t(i)), 0);
        MIndex& x = m.indexes[i];
        if (x.flags & 1) {
            for (MSeg& s : x.segs)
                if (MField* f = m.owner(s))
                    f->segs.erase(s.id);
            m.indexes.erase(m.indexes.begin() + long(i));
        } else {
            x.flags |= 2;
        }
    }

    void index_property()
    {
        if (m.indexes.empty())
            return;
        MIndex& x = m.indexes[pick(uint32_t(m.indexes.size()))];
        if (pick(2) == 0) {
            const bool on = pick(2) == 0;
            log.push_back("duplicates " + x.name + (on ? " on" : " off"));
            ASSERT_EQ(kvdbIndexSetDuplicates(x.real, on ? 1 : 0), 0);
            if (on != x.dups)
                x.flags |= 0x40;
            x.dups = on;
        } else {
            const bool on = pick(2) == 0;
            log.push_back("null key " + x.name + (on ? " on" : " off"));
            ASSERT_EQ(kvdbIndexSetNullKey(x.real, on ? 1 : 0), 0);
            if (on != x.nullKey)
                x.flags |= 0x80;
            x.nullKey = on;
        }
    }

    void toggle_create_mode()
    {
        m.eight = !m.eight;
        log.push_back(std::string("create mode ") + (m.eight ? "0x100" : "0"));
        ASSERT_EQ(kvdbSetTableCreateMode(t, m.eight ? 0x100 : 0), 0);
    }

    // A live user or virtual field of this kind, or null.
    MField* some_field(bool json)
    {
        std::vector<MField*> candidates;
        for (auto* list : {&m.users, &m.virts})
            for (MField& f : *list)
                if ((f.flags & 2) == 0 && (f.type == KV_JSON) == json)
                    candidates.push_back(&f);
        return candidates.empty() ? nullptr : candidates[pick(uint32_t(candidates.size()))];
    }

    void add_segment()
    {
        if (m.indexes.empty())
            return;
        MIndex& x = m.indexes[pick(uint32_t(m.indexes.size()))];
        const uint32_t kind = pick(5);
        const bool insert = kind == 4 && !x.segs.empty();
        const int32_t position = insert ? int32_t(pick(uint32_t(x.segs.size()))) : -1;
        MSeg s{m.nextId++, kNoField, 0};
        kvdbSegment* real = nullptr;
        if (kind == 0 || insert) {
            MField* f = some_field(false);
            if (f == nullptr)
                return;
            log.push_back("segment " + x.name + " on " + f->name + " at " + std::to_string(position));
            real = insert ? kvdbInsertSegment(x.real, position, f->real, 2) : kvdbAddSegment(x.real, f->real, 2);
            s.field = f->id;
            s.length = int32_t(f->length);
        } else if (kind == 1) {
            s.length = int32_t(1 + pick(12));
            log.push_back("offset segment " + x.name + " " + std::to_string(s.length));
            real = kvdbAddSegmentByOffset(x.real, pick(64), s.length, 2);
        } else if (kind == 2) {
            log.push_back("rowid segment " + x.name);
            real = kvdbAddRowidSegment(x.real);
            s.field = kRowid;
            s.length = -1;
        } else {
            MField* f = some_field(true);
            if (f == nullptr)
                return;
            s.field = f->id;
            s.length = int32_t(8 + pick(32));
            log.push_back("json segment " + x.name + " on " + f->name + " " + std::to_string(s.length));
            real = kvdbAddJsonSegment(x.real, f->real, "$.a", KV_STRING, uint32_t(s.length));
        }
        ASSERT_NE(real, nullptr) << t->session->lastError;
        s.real = real;
        if (MField* f = m.owner(s))
            f->segs.insert(s.id);
        x.segs.insert(insert ? x.segs.begin() + position : x.segs.end(), s);
    }

    void edit_segment()
    {
        std::vector<MIndex*> with;
        for (MIndex& x : m.indexes)
            if (!x.segs.empty())
                with.push_back(&x);
        if (with.empty())
            return;
        MIndex& x = *with[pick(uint32_t(with.size()))];
        const size_t n = pick(uint32_t(x.segs.size()));
        MSeg& s = x.segs[n];
        const bool deleted = (s.flags & 2) != 0;
        switch (pick(3)) {
        case 0:
            log.push_back("delete segment " + x.name + " " + std::to_string(n));
            ASSERT_EQ(kvdbDeleteSegment(x.real, int32_t(n)), deleted ? 4092 : 0);
            if (!deleted)
                delete_segment(x, n);
            break;
        case 1: {
            const size_t to = pick(uint32_t(x.segs.size()) + 1);
            log.push_back("move segment " + x.name + " " + std::to_string(n) + " to " + std::to_string(to));
            const int32_t expected = n == to ? 0 : deleted ? 4092 : 0;
            ASSERT_EQ(kvdbSegmentMove(s.real, int32_t(to)), expected);
            if (n == to || deleted)
                break;
            if (s.flags & 1) {
                MSeg moved = s;
                moved.flags |= 4;
                x.segs.erase(x.segs.begin() + long(n));
                if (to >= x.segs.size())
                    x.segs.push_back(moved);
                else
                    x.segs.insert(x.segs.begin() + long(to), moved);
            } else {
                MSeg copy = s;
                copy.id = m.nextId++;
                copy.flags |= 5;
                copy.real = static_cast<kvdbSegment*>(PtrArrayGet(x.real->segments, int32_t(to)));
                s.flags |= 2;
                if (MField* f = m.owner(s)) {
                    f->segs.erase(s.id);
                    f->segs.insert(copy.id);
                }
                x.segs.insert(x.segs.begin() + long(to), copy);
            }
            break;
        }
        default: {
            MField* f = some_field(false);
            if (f == nullptr)
                return;
            log.push_back("segment " + x.name + " " + std::to_string(n) + " onto " + f->name);
            ASSERT_EQ(kvdbSegmentSetField(s.real, f->real), deleted ? 4092 : 0);
            if (deleted)
                break;
            if (MField* old = m.owner(s))
                old->segs.erase(s.id);
            s.field = f->id;
            s.length = int32_t(f->length);
            s.flags |= 0x20;
            f->segs.insert(s.id);
            break;
        }
        }
    }

    // What an alter and a reopen leave: deleted objects gone, flags clear.
    void load()
    {
        log.push_back("load");
        for (int32_t i = PtrArrayCount(t->indexes) - 1; i >= 0; --i) {
            auto* x = static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, i));
            for (int32_t n = PtrArrayCount(x->segments) - 1; n >= 0; --n) {
                auto* s = static_cast<kvdbSegment*>(PtrArrayGet(x->segments, n));
                const bool drop = (x->changeFlags & 2) != 0 || (s->changeFlags & 2) != 0;
                if (drop && (s->changeFlags & 2) == 0 && kvdbSegmentRealField(s) != nullptr)
                    kvdbFieldRemoveSegmentRef(s->field, s);
                if (drop) {
                    PtrArrayRemoveAt(x->segments, n);
                    kvdbSegmentFree(s);
                } else {
                    s->changeFlags = 0;
                }
            }
            if (x->changeFlags & 2) {
                PtrArrayRemoveAt(t->indexes, i);
                kvdbIndexFree(x);
            } else {
                x->changeFlags = 0;
            }
        }
        for (int32_t i = PtrArrayCount(t->fields) - 1; i >= 0; --i) {
            auto* f = static_cast<kvdbField*>(PtrArrayGet(t->fields, i));
            if (f->changeFlags & 2) {
                PtrArrayRemoveAt(t->fields, i);
                kvdbFieldFree(f);
            } else {
                f->changeFlags = 0;
            }
        }
        for (int32_t i = 0; i < PtrArrayCount(t->virtualFields); ++i)
            static_cast<kvdbField*>(PtrArrayGet(t->virtualFields, i))->changeFlags = 0;
        // the model
        for (size_t i = m.indexes.size(); i-- > 0;) {
            MIndex& x = m.indexes[i];
            for (size_t n = x.segs.size(); n-- > 0;) {
                MSeg& s = x.segs[n];
                if ((x.flags & 2) != 0 || (s.flags & 2) != 0) {
                    if (MField* f = m.owner(s))
                        f->segs.erase(s.id);
                    x.segs.erase(x.segs.begin() + long(n));
                } else {
                    s.flags = 0;
                }
            }
            if (x.flags & 2)
                m.indexes.erase(m.indexes.begin() + long(i));
            else
                x.flags = 0;
        }
        for (size_t i = m.users.size(); i-- > 0;) {
            if (m.users[i].flags & 2) {
                m.forget(m.users[i].id);
                m.users.erase(m.users.begin() + long(i));
            } else {
                m.users[i].flags = 0;
            }
        }
        for (MField& f : m.virts)
            f.flags = 0;
    }

    void check()
    {
        ASSERT_EQ(PtrArrayCount(t->fields), int32_t(m.users.size()));
        ASSERT_EQ(PtrArrayCount(t->virtualFields), int32_t(m.virts.size()));
        int32_t number = 0;
        for (auto* list : {&m.users, &m.virts})
            for (const MField& f : *list) {
                kvdbField* real = kvdbFieldGet(t, number);
                ASSERT_EQ(real, f.real) << f.name;
                EXPECT_EQ(kvdbFieldGetNbr(real), number);
                EXPECT_STREQ(real->name, f.name.c_str());
                EXPECT_EQ(real->nameHash, model_hash(f.name)) << f.name;
                EXPECT_EQ(real->changeFlags, f.flags) << f.name;
                EXPECT_EQ(real->length, f.length) << f.name;
                std::set<kvdbSegment*> expected, actual;
                for (int id : f.segs)
                    for (const MIndex& x : m.indexes)
                        for (const MSeg& s : x.segs)
                            if (s.id == id)
                                expected.insert(s.real);
                for (int32_t i = 0; i < PtrArrayCount(real->segments); ++i)
                    actual.insert(static_cast<kvdbSegment*>(PtrArrayGet(real->segments, i)));
                EXPECT_EQ(actual, expected) << f.name;
                EXPECT_EQ(real->segments == nullptr, f.segs.empty()) << f.name;
                ++number;
            }
        EXPECT_EQ(t->defaultCount, m.defaultCount);
        ASSERT_EQ(PtrArrayCount(t->indexes), int32_t(m.indexes.size()));
        for (size_t i = 0; i < m.indexes.size(); ++i) {
            const MIndex& x = m.indexes[i];
            kvdbIndex* real = kvdbIndexGet(t, int32_t(i));
            ASSERT_EQ(real, x.real) << x.name;
            EXPECT_EQ(real->changeFlags, x.flags) << x.name;
            EXPECT_EQ(real->keyLength, m.key_length(x)) << x.name;
            ASSERT_EQ(PtrArrayCount(real->segments), int32_t(x.segs.size())) << x.name;
            for (size_t n = 0; n < x.segs.size(); ++n) {
                const MSeg& s = x.segs[n];
                auto* rs = static_cast<kvdbSegment*>(PtrArrayGet(real->segments, int32_t(n)));
                ASSERT_EQ(rs, s.real) << x.name << " " << n;
                EXPECT_EQ(rs->changeFlags, s.flags) << x.name << " " << n;
                EXPECT_EQ(rs->length, s.length) << x.name << " " << n;
                const MField* f = m.owner(s);
                if (s.field == kRowid)
                    EXPECT_EQ(rs->field, kvdbRowidMarker());
                else
                    EXPECT_EQ(rs->field, f == nullptr ? nullptr : f->real) << x.name << " " << n;
            }
        }
    }

    void step()
    {
        switch (pick(16)) {
        case 0: case 1: add_field(false, false); break;
        case 2: add_field(false, true); break;
        case 3: add_field(true, false); break;
        case 4: delete_field(); break;
        case 5: move_field(); break;
        case 6: rename_field(); break;
        case 7: toggle_default(); break;
        case 8: add_index(); break;
        case 9: if (pick(3) == 0) delete_index(); break;
        case 10: index_property(); break;
        case 11: if (pick(4) == 0) toggle_create_mode(); break;
        case 12: case 13: add_segment(); break;
        case 14: edit_segment(); break;
        default: if (pick(6) == 0) load(); else edit_segment(); break;
        }
    }
};

void DefinitionModel::run(uint32_t seed, int steps)
{
    Model m(seed);
    Driver d{m, table_, {}};
    for (int i = 0; i < steps && !HasFailure(); ++i) {
        d.step();
        if (!HasFailure())
            d.check();
    }
    if (HasFailure()) {
        std::string tail;
        const size_t from = d.log.size() > 40 ? d.log.size() - 40 : 0;
        for (size_t i = from; i < d.log.size(); ++i)
            tail += "  " + std::to_string(i) + ": " + d.log[i] + "\n";
        ADD_FAILURE() << "seed " << seed << ", the last operations:\n" << tail;
    }
}

TEST_F(DefinitionModel, RandomEdits)
{
    const int seeds = env_or("KV_MODEL_SEEDS", 8);
    const int steps = env_or("KV_MODEL_STEPS", 2000);
    for (int seed = 1; seed <= seeds && !HasFailure(); ++seed) {
        kvdbTableFree(table_);
        table_ = kvdbTableAlloc(session_);
        ASSERT_NE(table_, nullptr);
        ASSERT_EQ(kvdbSetVirtualFieldHook(table_, [](void*) { return 0; }), 0);
        run(uint32_t(seed), steps);
    }
}

} // namespace
