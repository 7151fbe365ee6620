#include "support/KivTempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace KivTest {

namespace {

// The running test's suite and name with every character a file name should not hold replaced,
// or "kivtest" outside a test.
std::string TestNamePrefix() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return "kivtest";
    std::string name = std::string("kivtest-") + test->test_suite_name() + "." + test->name();
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) c = '_';
    // Leaves room for the unique part within the usual limit of a file name.
    if (name.size() > 200) name.resize(200);
    return name;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / (TestNamePrefix() + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary directory " + pattern);
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
    if (error) ADD_FAILURE() << "cannot remove the temporary directory " << m_path << ": " << error.message();
}

std::filesystem::path TempDir::MakeDir(const std::string& name) const {
    std::filesystem::create_directories(m_path / name);
    return m_path / name;
}

void TempDir::WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

}  // namespace KivTest
