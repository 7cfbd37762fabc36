// wnfixture.cpp -- the small meanings database of the tests.
#include "wnfixture.h"

#include "tmpdir.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace {

// The two lines take 38 and 7 bytes, so the first synset of every data file lies at offset 45.
// Both begin with blanks, which sort below any letter.
const char *const HEADER = "  1 A small database for the tests.  \n  2   \n";

// Satellites (s) share the file of the other adjectives; a letter not listed falls to adv, as r
// does.
std::string posfile(char type)
{
    switch (type) {
    case 'n': return "noun";
    case 'v': return "verb";
    case 'a':
    case 's': return "adj";
    default: return "adv";
    }
}

// The letter a pointer gives for its target: the one from wet to damp says a, although damp's own
// line has type s.
char poschar(char type)
{
    return type == 's' ? 'a' : type;
}

// Turns a word of the data file into its index key: watery(a) gives watery, Nile_River gives
// nile_river.
std::string lemma_of(std::string w)
{
    for (const char *m : {"(a)", "(p)", "(ip)"}) {
        std::string mk = m;
        // The size must exceed the marker's, so a word that is nothing but a marker stays whole.
        if (w.size() > mk.size() && w.compare(w.size() - mk.size(), mk.size(), mk) == 0)
            w.resize(w.size() - mk.size());
    }
    for (char &c : w)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return w;
}

// The data line of s, with its own offset and those of its targets from
// off (their types from type).
std::string data_line(const WnSynset &s, const std::map<std::string, long> &off,
                      const std::map<std::string, char> &type)
{
    // The word count is written in two hex digits, the pointer count below in three decimal ones.
    // A target that is no synset's key makes at() throw.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08ld 03 %c %02x", off.at(s.key), s.type, static_cast<unsigned>(s.words.size()));
    std::string line = buf;
    for (const auto &w : s.words)
        line += " " + w + " 0";
    std::snprintf(buf, sizeof buf, " %03zu", s.ptrs.size());
    line += buf;
    for (const auto &p : s.ptrs) {
        std::snprintf(buf, sizeof buf, " %s %08ld %c %02x%02x", p.sym.c_str(), off.at(p.target),
                      poschar(type.at(p.target)), p.src, p.tgt);
        line += buf;
    }
    // Verbs alone have a frame list between the pointers and the gloss: here one frame, for all
    // words (00).
    if (s.type == 'v')
        line += " 01 + 02 00";
    return line + " | " + s.gloss + "  \n";
}

// Each line's length does not depend on the offsets (all of 8 digits), so
// the offsets are those of the lines written with any.
std::map<std::string, long> offsets(const std::vector<WnSynset> &synsets, std::map<std::string, char> *type)
{
    // A pointer may name a synset that comes later (river names stream), so zero and type are
    // filled for all keys before the first line is measured.
    std::map<std::string, long> off, zero, size;
    for (const auto &s : synsets)
        zero[s.key] = 0, (*type)[s.key] = s.type;
    for (const auto &s : synsets) {
        std::string f = posfile(s.type);
        if (!size.count(f))
            size[f] = static_cast<long>(std::string(HEADER).size());
        // A synset starts where its file ends so far. River is at 45 and its line has 139 bytes,
        // so stream, the next noun, is at 184.
        off[s.key] = size[f];
        size[f] += static_cast<long>(data_line(s, zero, *type).size());
    }
    return off;
}

} // namespace

WnFiles wn_files(const std::vector<WnSynset> &synsets, const std::map<std::string, std::string> &exc)
{
    std::map<std::string, char> type;
    // This call also fills type, which data_line needs below.
    std::map<std::string, long> off = offsets(synsets, &type);
    WnFiles files;
    // All twelve files are made even when no synset belongs to them; the exception lists get no
    // header, and are empty when exc has no entry.
    for (const char *f : {"noun", "verb", "adj", "adv"}) {
        files[std::string("data.") + f] = HEADER;
        files[std::string("index.") + f] = HEADER;
        auto e = exc.find(f);
        files[std::string(f) + ".exc"] = e == exc.end() ? "" : e->second;
    }
    std::map<std::string, std::map<std::string, std::vector<long>>> senses; // file, lemma, offsets
    // A set, so a symbol counts once a lemma: river has four pointers but three symbols, + @ ~i.
    std::map<std::string, std::map<std::string, std::set<std::string>>> syms;
    for (const auto &s : synsets) {
        // The lines must be appended in the order offsets() walked the synsets, or the offsets in
        // them would be wrong.
        files["data." + posfile(s.type)] += data_line(s, off, type);
        for (const auto &w : s.words) {
            senses[posfile(s.type)][lemma_of(w)].push_back(off.at(s.key));
            for (const auto &p : s.ptrs)
                syms[posfile(s.type)][lemma_of(w)].insert(p.sym);
        }
    }
    for (const auto &[f, lemmas] : senses) {
        std::vector<std::string> lines;
        for (const auto &[lemma, offs] : lemmas) {
            const auto &sy = syms[f][lemma];
            // The letter is the file name's first, except for adv, whose a would mean an
            // adjective. River's line reads "river n 1 3 + @ ~i 1 0 00000045".
            std::string line = lemma + " " + std::string(1, f == "adv" ? 'r' : f[0]) + " " + std::to_string(offs.size()) +
                               " " + std::to_string(sy.size());
            for (const auto &x : sy)
                line += " " + x;
            line += " " + std::to_string(offs.size()) + " 0";
            for (long o : offs) {
                char buf[32];
                std::snprintf(buf, sizeof buf, " %08ld", o);
                line += buf;
            }
            lines.push_back(line + "  \n");
        }
        // The blank after a lemma sorts below letters and the underscore, so water still comes
        // before watercourse.
        std::sort(lines.begin(), lines.end()); // bytewise, as the keys are
        for (const auto &l : lines)
            files["index." + f] += l;
    }
    return files;
}

// Lays out all synsets again at each call. Pass the same list in the same order as to wn_files; an
// unknown key throws.
long wn_offset(const std::vector<WnSynset> &synsets, const std::string &key)
{
    std::map<std::string, char> type;
    return offsets(synsets, &type).at(key);
}

std::vector<WnSynset> wn_small()
{
    // Each pointer has its opposite in the target synset, so adding or removing one means editing
    // two entries. The two cranes share a lemma, and their order here is their sense order.
    return {
        {"river", 'n', {"river"}, {{"@", "stream"}, {"~i", "nile"}, {"~i", "arno"}, {"+", "riverine", 1, 1}},
         "a large natural stream of water"},
        {"stream", 'n', {"stream", "watercourse"}, {{"@", "water"}, {"~", "river"}, {"~", "brook"}},
         "a natural body of running water"},
        {"brook", 'n', {"brook", "creek"}, {{"@", "stream"}}, "a natural stream smaller than a river"},
        {"nile", 'n', {"Nile", "Nile_River"}, {{"@i", "river"}}, "the world's longest river"},
        {"arno", 'n', {"Arno"}, {{"@i", "river"}, {"#p", "italy"}}, "a river in central Italy"},
        {"italy", 'n', {"Italy", "Italian_Republic"}, {{"%p", "arno"}}, "a republic in southern Europe"},
        {"water", 'n', {"body_of_water", "water"}, {{"~", "stream"}}, "the part of the earth's surface covered with water"},
        {"goose", 'n', {"goose"}, {{"#m", "gaggle"}}, "web-footed long-necked bird"},
        {"gaggle", 'n', {"gaggle"}, {{"%m", "goose"}}, "a flock of geese"},
        {"icecream", 'n', {"ice_cream", "icecream"}, {{"@", "dessert"}}, "frozen dessert containing cream and sugar"},
        {"dessert", 'n', {"dessert", "sweet"}, {{"~", "icecream"}}, "a dish served as the last course of a meal"},
        {"crane_bird", 'n', {"crane"}, {}, "large long-necked wading bird"},
        {"crane_machine", 'n', {"crane"}, {}, "lifts and moves heavy objects"},
        {"run", 'v', {"run", "flow"}, {}, "move along, of liquids"},
        {"wet", 'a', {"wet"}, {{"&", "damp"}, {"^", "watery"}}, "covered or soaked with a liquid"},
        {"damp", 's', {"damp", "moist"}, {{"&", "wet"}}, "slightly wet"},
        {"watery", 'a', {"watery(a)"}, {{"^", "wet"}}, "filled with water"},
        {"riverine", 'a', {"riverine"}, {{"+", "river", 1, 1}}, "of a river"},
        {"swiftly", 'r', {"swiftly", "fast"}, {}, "with great speed"},
    };
}

std::map<std::string, std::string> wn_small_exc()
{
    // Each line is a form and its base, sorted by form. Mouse is in no synset, so mice leads to a
    // base the index lacks; adv has no entry.
    return {{"noun", "geese goose\nmice mouse\n"}, {"verb", "ran run\n"}, {"adj", "wetter wet\n"}};
}

void wn_write(const std::string &dir, const WnFiles &files)
{
    // Only names present in the map are written, so a test leaves a file out by erasing its entry.
    for (const auto &[name, text] : files)
        write_file(dir + "/" + name, text);
}
