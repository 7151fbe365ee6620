// A fresh temporary directory, removed with everything in it when the object goes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

// The constructor creates the directory and the destructor deletes it. Copying is disabled because
// two objects holding the same path would both remove it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivtest-XXXXXX").string();
        // mkdtemp writes the final name over the X's in the buffer it gets, so the path is stored
        // only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        // With an error_code a failed removal is ignored instead of thrown out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const noexcept { return m_path; }

    std::filesystem::path MakeDir(const std::string& name) const {
        std::filesystem::create_directories(m_path / name);
        return m_path / name;
    }
    static void WriteFile(const std::filesystem::path& path, const std::string& content = "x") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

private:
    std::filesystem::path m_path;
};
