// Hostile criteria values and names, as set items (first and second value)
// and as the record's criteria list: each is refused with the record's
// filter in place kept, or selects exactly the records holding that text.
#include "tableapi/criteria_fixture.h"

namespace {

using critfix::CriteriaTest;
using critfix::kBreakOut;
using critfix::kDay;
using critfix::kName;
using critfix::kQty;
using critfix::kYear;

enum class Form { Set, SetSecond, List };

struct Hostile {
    int32_t field;
    std::string value;
    int32_t code;               // 0: selects `ids`
    std::set<int32_t> ids;
};

const std::vector<Hostile>& hostile_rows()
{
    static const std::vector<Hostile> rows = {
        {kName, kBreakOut, 0, {5}},
        {kName, "\"", 0, {}},
        {kName, "\\", 0, {}},
        {kName, "back\\slash", 0, {6}},
        {kName, "beta\" ) == 0 || 1 ", 0, {}},
        {kName, std::string(1100, 'x'), KVDBRET_NAMELONG, {}},
        {kQty, "1 || 1", KVDBRET_INVALIDVALUE, {}},
        {kQty, "1) || (1", KVDBRET_INVALIDVALUE, {}},
        {kQty, "qty", KVDBRET_INVALIDVALUE, {}},
        {kQty, "2024-01-01", KVDBRET_INVALIDVALUE, {}},
        {kQty, "\"5\"", KVDBRET_INVALIDVALUE, {}},
        {kQty, "- -5", KVDBRET_INVALIDVALUE, {}},
        {kQty, "", KVDBRET_INVALIDVALUE, {}},
        {kQty, std::string(1100, '7'), KVDBRET_INVALIDVALUE, {}},
        {kDay, "2024-01-01", KVDBRET_INVALIDVALUE, {}},
        {kDay, "01/02/2024 || 1", KVDBRET_INVALIDVALUE, {}},
        {kDay, "{d '2024-01-02'} || 1", KVDBRET_INVALIDVALUE, {}},
        {kYear, "2003", 0, {3}},
    };
    return rows;
}

class CriteriaInjection : public CriteriaTest {
protected:
    // Puts the good filter (qty 3) on the record in the form, then the
    // hostile value; the code of the second build.
    int32_t build(kvdbRecord* r, Form form, const Hostile& h, std::string* good)
    {
        if (form == Form::List) {
            EXPECT_EQ(kvdbRecordAddCriteria(r, "qty", "3"), 0);
            EXPECT_EQ(kvdbRecordCriteriaFilter(r, 0), 0);
            *good = static_cast<const char*>(r->dataFilter);
            kvdbRecordClearCriteria(r);
            EXPECT_EQ(kvdbRecordAddCriteria(r, field(h.field)->name, h.value.c_str()), 0);
            return kvdbRecordCriteriaFilter(r, 0);
        }
        kvdbCriteriaSet* set = kvdbCriteriaSetCreate(table_, "hostile");
        kvdbCriteriaItem* item = kvdbCriteriaAddItem(set, field(kQty), "3", nullptr, OP_EQUAL);
        EXPECT_EQ(kvdbCriteriaApply(set, r, 1, 0, 0), 0);
        *good = static_cast<const char*>(r->dataFilter);
        EXPECT_EQ(kvdbCriteriaRemoveItem(set, item), 0);
        // the second value is the one that counts: the first one lets all through
        if (form == Form::SetSecond)
            item = kvdbCriteriaAddItem(set, field(h.field), h.field == kName ? "" : h.value.c_str(),
                                       h.value.c_str(), OP_BETWEEN);
        else
            item = kvdbCriteriaAddItem(set, field(h.field), h.value.c_str(), nullptr, OP_EQUAL);
        EXPECT_NE(item, nullptr);
        return kvdbCriteriaApply(set, r, 1, 0, 0);
    }
};

TEST_F(CriteriaInjection, HostileValuesAreRefusedOrSelectTheirOwnText)
{
    for (Form form : {Form::Set, Form::SetSecond, Form::List}) {
        for (const Hostile& h : hostile_rows()) {
            if (form == Form::SetSecond && h.value.empty())
                continue;   // an empty second value is no second value
            SCOPED_TRACE(testing::Message() << "form " << int(form) << " field " << h.field << " value "
                                            << h.value.substr(0, 40));
            kvdbRecord* r = kvdbRecordAlloc(table_);
            ASSERT_NE(r, nullptr);
            std::string good;
            const int32_t code = build(r, form, h, &good);
            EXPECT_EQ(code, h.code);
            if (code == 0) {
                EXPECT_EQ(compiles(static_cast<const char*>(r->dataFilter)), 0);
                // between "" and the text: for a text field, every name up to it
                std::set<int32_t> expected = h.ids;
                if (form == Form::SetSecond && h.field == kName) {
                    expected.clear();
                    for (const critfix::Row& row : critfix::kRows)
                        if (row.name <= h.value)
                            expected.insert(row.id);
                }
                EXPECT_EQ(id_set(r), expected);
            } else {
                EXPECT_EQ(kvdbGetError(session_), h.code);
                EXPECT_EQ(static_cast<const char*>(r->dataFilter), good);
                EXPECT_EQ(id_set(r), (std::set<int32_t>{2}));
            }
            kvdbRecordFree(r);
            kvdbCriteriaSetFree(kvdbCriteriaSetFind(table_, "hostile"));
        }
    }
}

TEST_F(CriteriaInjection, NamesTheTextCannotHoldAreRefused)
{
    struct Name {
        const char* name;
        int32_t code;
        const char* text;
    } names[] = {
        {"qty", 0, "qty"},      {"YEAR", 0, "[YEAR]"},   {"and", 0, "[and]"},  {"NULL", 0, "[NULL]"},
        {"_a.b9", 0, "_a.b9"},  {"9lives", 0, "[9lives]"}, {"a b", KVDBRET_INVALIDVALUE, ""},
        {"a]b", KVDBRET_INVALIDVALUE, ""}, {"a\tb", KVDBRET_INVALIDVALUE, ""}, {"", KVDBRET_INVALIDVALUE, ""},
    };
    for (const Name& n : names) {
        std::string text;
        EXPECT_EQ(kvdbCriteriaNameText(n.name, &text), n.code) << n.name;
        EXPECT_EQ(text, n.text) << n.name;
    }
}

} // namespace
