// A fresh temporary directory for one test, removed with everything in it when the object goes.
// Its name starts with the running test's name, so that a directory left behind by a killed run
// says which test made it; the rest of the name makes it unique.
#pragma once

#include <filesystem>
#include <string>

namespace KivTest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const noexcept { return m_path; }
    // The path of a file of that name in the directory (not made).
    std::filesystem::path File(const std::string& name) const { return m_path / name; }
    // A subdirectory of that name, made with its parents.
    std::filesystem::path MakeDir(const std::string& name) const;
    // Writes the content to the file, replacing what it held.
    static void WriteFile(const std::filesystem::path& path, const std::string& content = "x");

private:
    std::filesystem::path m_path;
};

}  // namespace KivTest
