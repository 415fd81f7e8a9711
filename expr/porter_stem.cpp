// The Porter stemmer in the form of its reference implementation: steps 1ab,
// 1c, 2, 3, 4 and 5 on b[0..k], with that implementation's departures (words
// of one or two letters are left alone, "bli" to "ble" in place of "abli",
// the extra "logi" to "log"). ends() sets j to the index before the suffix it
// found, and m() measures b[0..j]; every read stays inside b[0..k].
#include <cstring>
#include <initializer_list>

#include "expr/fulltext.h"

namespace {

bool cons(const PorterStemmer* z, int i)
{
    switch (z->b[i]) {
    case 'a': case 'e': case 'i': case 'o': case 'u':
        return false;
    case 'y':
        return i == 0 ? true : !cons(z, i - 1);
    default:
        return true;
    }
}

// The number of vowel-consonant sequences in b[0..j].
int m(const PorterStemmer* z)
{
    int n = 0;
    int i = 0;
    const int j = z->j;
    while (true) {
        if (i > j) return n;
        if (!cons(z, i)) break;
        ++i;
    }
    ++i;
    while (true) {
        while (true) {
            if (i > j) return n;
            if (cons(z, i)) break;
            ++i;
        }
        ++i;
        ++n;
        while (true) {
            if (i > j) return n;
            if (!cons(z, i)) break;
            ++i;
        }
        ++i;
    }
}

bool vowel_in_stem(const PorterStemmer* z)
{
    for (int i = 0; i <= z->j; ++i)
        if (!cons(z, i)) return true;
    return false;
}

bool double_cons(const PorterStemmer* z, int j)
{
    if (j < 1) return false;
    if (z->b[j] != z->b[j - 1]) return false;
    return cons(z, j);
}

// b[i-2], b[i-1], b[i] are consonant, vowel, consonant and b[i] is not w, x
// or y.
bool cvc(const PorterStemmer* z, int i)
{
    if (i < 2 || !cons(z, i) || cons(z, i - 1) || !cons(z, i - 2)) return false;
    char ch = z->b[i];
    return ch != 'w' && ch != 'x' && ch != 'y';
}

bool ends(PorterStemmer* z, const char* s)
{
    int length = static_cast<int>(std::strlen(s));
    if (length > z->k + 1) return false;
    if (std::memcmp(z->b + z->k - length + 1, s, static_cast<size_t>(length)) != 0) return false;
    z->j = z->k - length;
    return true;
}

void set_to(PorterStemmer* z, const char* s)
{
    int length = static_cast<int>(std::strlen(s));
    std::memmove(z->b + z->j + 1, s, static_cast<size_t>(length));
    z->k = z->j + length;
}

void r(PorterStemmer* z, const char* s)
{
    if (m(z) > 0) set_to(z, s);
}

// Plurals and -ed or -ing.
void step1ab(PorterStemmer* z)
{
    char* b = z->b;
    if (b[z->k] == 's') {
        if (ends(z, "sses"))
            z->k -= 2;
        else if (ends(z, "ies"))
            set_to(z, "i");
        else if (b[z->k - 1] != 's')
            z->k--;
    }
    if (ends(z, "eed")) {
        if (m(z) > 0) z->k--;
    } else if ((ends(z, "ed") || ends(z, "ing")) && vowel_in_stem(z)) {
        z->k = z->j;
        if (ends(z, "at"))
            set_to(z, "ate");
        else if (ends(z, "bl"))
            set_to(z, "ble");
        else if (ends(z, "iz"))
            set_to(z, "ize");
        else if (double_cons(z, z->k)) {
            z->k--;
            char ch = b[z->k];
            if (ch == 'l' || ch == 's' || ch == 'z') z->k++;
        } else if (m(z) == 1 && cvc(z, z->k)) {
            set_to(z, "e");
        }
    }
}

// A final y becomes i when there is another vowel in the stem.
void step1c(PorterStemmer* z)
{
    if (ends(z, "y") && vowel_in_stem(z)) z->b[z->k] = 'i';
}

struct Rule {
    const char* suffix;
    const char* to;
};

// The first suffix of the group that the word ends with decides: replaced
// when the measure allows, else the word stays.
template <size_t N>
void first_rule(PorterStemmer* z, const Rule (&rules)[N])
{
    for (const Rule& rule : rules)
        if (ends(z, rule.suffix)) {
            r(z, rule.to);
            return;
        }
}

// Double suffixes to single ones, chosen by the next-to-last letter.
void step2(PorterStemmer* z)
{
    static const Rule a[] = {{"ational", "ate"}, {"tional", "tion"}};
    static const Rule c[] = {{"enci", "ence"}, {"anci", "ance"}};
    static const Rule e[] = {{"izer", "ize"}};
    static const Rule l[] = {{"bli", "ble"}, {"alli", "al"}, {"entli", "ent"}, {"eli", "e"},
                             {"ousli", "ous"}};
    static const Rule o[] = {{"ization", "ize"}, {"ation", "ate"}, {"ator", "ate"}};
    static const Rule s[] = {{"alism", "al"}, {"iveness", "ive"}, {"fulness", "ful"},
                             {"ousness", "ous"}};
    static const Rule t[] = {{"aliti", "al"}, {"iviti", "ive"}, {"biliti", "ble"}};
    static const Rule g[] = {{"logi", "log"}};
    switch (z->b[z->k - 1]) {
    case 'a': first_rule(z, a); break;
    case 'c': first_rule(z, c); break;
    case 'e': first_rule(z, e); break;
    case 'l': first_rule(z, l); break;
    case 'o': first_rule(z, o); break;
    case 's': first_rule(z, s); break;
    case 't': first_rule(z, t); break;
    case 'g': first_rule(z, g); break;
    default: break;
    }
}

// -ic-, -full, -ness and the like, chosen by the last letter.
void step3(PorterStemmer* z)
{
    static const Rule e[] = {{"icate", "ic"}, {"ative", ""}, {"alize", "al"}};
    static const Rule i[] = {{"iciti", "ic"}};
    static const Rule l[] = {{"ical", "ic"}, {"ful", ""}};
    static const Rule s[] = {{"ness", ""}};
    switch (z->b[z->k]) {
    case 'e': first_rule(z, e); break;
    case 'i': first_rule(z, i); break;
    case 'l': first_rule(z, l); break;
    case 's': first_rule(z, s); break;
    default: break;
    }
}

bool ends_any(PorterStemmer* z, std::initializer_list<const char*> suffixes)
{
    for (const char* s : suffixes)
        if (ends(z, s)) return true;
    return false;
}

// -ant, -ence and the like removed when the stem's measure is above 1.
void step4(PorterStemmer* z)
{
    bool found = false;
    switch (z->b[z->k - 1]) {
    case 'a': found = ends(z, "al"); break;
    case 'c': found = ends_any(z, {"ance", "ence"}); break;
    case 'e': found = ends(z, "er"); break;
    case 'i': found = ends(z, "ic"); break;
    case 'l': found = ends_any(z, {"able", "ible"}); break;
    case 'n': found = ends_any(z, {"ant", "ement", "ment", "ent"}); break;
    case 'o':
        // -ion only after s or t, looked at only when there is a letter
        // before the suffix; -ou takes care of -ous.
        found = (ends(z, "ion") && z->j >= 0 && (z->b[z->j] == 's' || z->b[z->j] == 't')) ||
                ends(z, "ou");
        break;
    case 's': found = ends(z, "ism"); break;
    case 't': found = ends_any(z, {"ate", "iti"}); break;
    case 'u': found = ends(z, "ous"); break;
    case 'v': found = ends(z, "ive"); break;
    case 'z': found = ends(z, "ize"); break;
    default: break;
    }
    if (found && m(z) > 1) z->k = z->j;
}

// A final -e, and -ll to -l, when the measure allows.
void step5(PorterStemmer* z)
{
    char* b = z->b;
    z->j = z->k;
    if (b[z->k] == 'e') {
        int a = m(z);
        if (a > 1 || (a == 1 && !cvc(z, z->k - 1))) z->k--;
    }
    if (b[z->k] == 'l' && double_cons(z, z->k) && m(z) > 1) z->k--;
}

}  // namespace

int porterStem(PorterStemmer* z, char* b, int k)
{
    if (k < 2) return k;
    z->b = b;
    z->k = k;
    z->j = 0;
    step1ab(z);
    if (z->k > 0) {
        step1c(z);
        step2(z);
        step3(z);
        step4(z);
        step5(z);
    }
    return z->k;
}
