// A temporary directory that is the current directory for one test, and
// small file helpers. Every file a test makes lives inside it and goes
// with it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class temp_dir_test : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    std::filesystem::path saved;

    void SetUp() override {
        saved = std::filesystem::current_path();
        std::string templ = (std::filesystem::temp_directory_path() / "yb_files_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(saved);
        std::error_code ec;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir, ec);
    }

    static void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream f(name, std::ios::binary);
        f << bytes;
    }
    static std::string read_file(const std::string& name) {
        std::ifstream f(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static bool exists(const std::string& name) {
        struct stat st;
        return lstat(name.c_str(), &st) == 0;
    }
};
