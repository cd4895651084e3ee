// Bif names: the name table against the register, the generated bif
// reference, and names in the assembler and the disassembler.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "asm_support.h"
#include "bif_names.h"
#include "bifs/register.h"

namespace {

// The lists are compared whole, so the name table must be in ascending order, with no number
// missing, repeated or not native.
TEST(BifNames, OneRowForEachNativeNumber) {
    std::vector<int> native;
    for (int n = 0; n < 512; n++)
        if (bif_is_native_number(n)) native.push_back(n);
    std::vector<int> named;
    for (const auto& r : bif_docs()) named.push_back(r.number);
    EXPECT_EQ(named, native);
    for (const auto& r : bif_docs()) {
        SCOPED_TRACE(r.number);
        std::string name = r.name;
        // Stops here on an empty name, as the checks below look at its first character.
        ASSERT_FALSE(name.empty());
        // A name the assembler reads as one word.
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') << name;
        // Digits and '$' are allowed only after the first character, as in STR$.
        for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') << name;
        EXPECT_NE(std::string(r.what), "");
    }
}

TEST(BifNames, TheReferencePageIsGeneratedFromTheRegister) {
    const std::string path = std::string(YB_SOURCE_DIR) + "/docs/bifs.md";
    const std::string want = bif_reference_markdown();
    // With YB_UPDATE_DOCS set the page is rewritten first. The stream is a temporary, closed at
    // the end of this statement, so the read below sees the new text.
    if (std::getenv("YB_UPDATE_DOCS")) std::ofstream(path, std::ios::binary | std::ios::trunc) << want;
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    // Not EXPECT_EQ: the whole page twice says less than this line.
    EXPECT_TRUE(s.str() == want) << "docs/bifs.md is out of date: run `make docs`";
    // These rows are spelled out because the comparison above proves nothing about the content
    // when the page has just been rewritten.
    EXPECT_NE(want.find("| 13 | `STR$` | `NS` |"), std::string::npos);
    EXPECT_NE(want.find("| 1106 | String too long in assignment. |"), std::string::npos);
}

const char program_head[] =
    "routine main\n"
    "        prologue unit\n"
    "          num x\n"
    "          str text\n"
    "        endprologue\n";

// A name must give the same image, byte for byte, as its number. It is refused when several bifs
// share it, as with LEN, and its case counts: str$ is not STR$.
TEST(BifNames, AssemblerTakesANameForANumber) {
    auto by_name = asm_ok(std::string(program_head) + "        bif STR$(x, text)\n        bif UCASE$(text, text)\n        end 0\n");
    auto by_number = asm_ok(std::string(program_head) + "        bif 13(x, text)\n        bif 19(text, text)\n        end 0\n");
    EXPECT_EQ(by_name, by_number);
    struct row {
        const char* call;
        const char* says;
    };
    const row rows[] = {
        {"bif LEN(text, x)", "t.ybs:6:13: 'LEN' names bifs 10, 380: write the number"},
        {"bif FROB(x)", "t.ybs:6:13: no bif is named 'FROB'"},
        {"bif str$(x, text)", "no bif is named 'str$'"},
    };
    for (const row& r : rows) {
        asm_result a = assemble(std::string(program_head) + "        " + r.call + "\n        end 0\n", "t.ybs");
        ASSERT_FALSE(a.ok()) << r.call;
        EXPECT_NE(a.error_text().find(r.says), std::string::npos) << a.error_text();
    }
}

// The call keeps its number and the name is only a comment after it, so the listing assembles back
// to the same image.
TEST(BifNames, DisassemblerWritesTheNameBesideTheNumber) {
    auto img = asm_ok(std::string(program_head) + "        bif 13(x, text)\n        end 0\n");
    std::string text = disassemble(img);
    size_t at = text.find("bif 13(");
    ASSERT_NE(at, std::string::npos) << text;
    // Cut to the one line, so that a name elsewhere in the listing cannot satisfy the checks.
    std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find("; "), std::string::npos) << line;
    EXPECT_NE(line.find("(STR$)"), std::string::npos) << line;
    // With the option false, the names are left out.
    EXPECT_EQ(disassemble(img, {false}).find("STR$"), std::string::npos);
    EXPECT_EQ(asm_ok(text), img);
}

}  // namespace
