// The keys that the README and the manual page document are exactly those of
// the viewer's command table, and each says rightly whether its key samples
// the cloud again.
#include <gtest/gtest.h>

#include "shell/shell.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Keys = std::map<std::string, bool>; // key name: whether it samples again

// A key's name as the documents write it: X calls Page Up and Page Down
// Prior and Next.
std::string docname(KeySym key) {
    static const std::map<std::string, std::string> renamed = {
        {"space", "Space"}, {"Prior", "Page Up"}, {"Next", "Page Down"}};
    const std::string x = XKeysymToString(key);
    const auto r = renamed.find(x);
    return r == renamed.end() ? x : r->second;
}

Keys table() {
    Keys keys;
    for (int i = 0; i < ncommands; i++)
        keys[docname(commands[i].key)] = commands[i].resample;
    return keys;
}

std::vector<std::string> lines(const std::string& file) {
    std::ifstream in(std::string(FOLDSCOPE_SOURCE_DIR) + "/" + file);
    EXPECT_TRUE(in) << "cannot read " << file;
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

// The lines between the line heading and the next line that starts with next.
std::vector<std::string> section(const std::vector<std::string>& all, const std::string& heading,
                                 const std::string& next) {
    std::vector<std::string> part;
    bool in = false;
    for (const std::string& line : all) {
        if (in && line.rfind(next, 0) == 0) break;
        if (in) part.push_back(line);
        in = in || line == heading;
    }
    EXPECT_FALSE(part.empty()) << "no section " << heading;
    return part;
}

std::string trim(const std::string& s) {
    const auto from = s.find_first_not_of(' '), to = s.find_last_not_of(' ');
    return from == std::string::npos ? "" : s.substr(from, to - from + 1);
}

// "Left, Right": the keys of a row that pairs them.
std::vector<std::string> names(const std::string& list) {
    std::vector<std::string> all;
    std::stringstream in(list);
    for (std::string name; std::getline(in, name, ',');)
        all.push_back(trim(name));
    return all;
}

// The README's table of keys: | key(s) | what it does | yes or no |.
Keys readme() {
    Keys keys;
    for (const std::string& row : section(lines("README.md"), "## Keys", "## ")) {
        if (row.rfind("| ", 0) != 0 || row.rfind("| key ", 0) == 0) continue;
        std::vector<std::string> cells;
        std::stringstream in(row.substr(1));
        for (std::string cell; std::getline(in, cell, '|');)
            cells.push_back(trim(cell));
        EXPECT_EQ(cells.size(), 3u) << row;
        if (cells.size() != 3) continue;
        EXPECT_TRUE(cells[2] == "yes" || cells[2] == "no") << row;
        for (const std::string& name : names(cells[0]))
            keys[name] = cells[2] == "yes";
    }
    return keys;
}

// The manual page's list of keys: each tag (the line after .TP, such as
// `.BR Left ", " Right`) names its keys; its text says "Samples again." when
// they do.
Keys manpage() {
    Keys keys;
    const std::vector<std::string> part = section(lines("packaging/foldscope.1"), ".SH KEYS", ".S");
    for (size_t i = 0; i + 1 < part.size(); i++) {
        if (part[i] != ".TP") continue;
        std::string tag = part[i + 1];
        if (tag[0] == '.') tag = tag.substr(tag.find(' ') + 1); // the font macro
        tag.erase(std::remove(tag.begin(), tag.end(), '"'), tag.end());
        bool resamples = false;
        for (size_t j = i + 2; j < part.size() && part[j] != ".TP" && part[j] != ".PP"; j++)
            resamples = resamples || part[j].find("Samples again.") != std::string::npos;
        for (const std::string& name : names(tag))
            keys[name] = resamples;
    }
    return keys;
}

TEST(KeysDocumented, TheReadmeTableHasEveryCommandAndNoOther) {
    EXPECT_EQ(readme(), table());
}

TEST(KeysDocumented, TheManualPageHasEveryCommandAndNoOther) {
    EXPECT_EQ(manpage(), table());
}

} // namespace
