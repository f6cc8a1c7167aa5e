#include "platform/file/atomicfile.h"

#include "tests/support/test_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::size_t entries(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(AtomicFile, StreamedContentReplacesTheTargetOnlyOnCommit)
{
    const fs::path dir = qxtest::freshDir("stream");
    const fs::path target = dir / "data.bin";
    ASSERT_TRUE(qx::writeFileAtomically(target, "old"));
    ::chmod(target.c_str(), 0640);

    qx::AtomicFile f(target);
    ASSERT_TRUE(f.isOpen());
    EXPECT_TRUE(f.write("new "));
    EXPECT_TRUE(f.write("content"));
    EXPECT_EQ(readAll(target), "old");  // nothing visible before commit
    ASSERT_TRUE(f.commit()) << f.error();
    EXPECT_EQ(readAll(target), "new content");
    EXPECT_EQ(entries(dir), 1u);  // no temporary file left

    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its mode
}

TEST(AtomicFile, DiscardAndFailureKeepThePreviousFile)
{
    const fs::path dir = qxtest::freshDir("discard");
    const fs::path target = dir / "keep.txt";
    ASSERT_TRUE(qx::writeFileAtomically(target, "previous"));

    {
        qx::AtomicFile f(target);
        EXPECT_TRUE(f.write("never committed"));
    }  // destroyed without commit
    EXPECT_EQ(readAll(target), "previous");
    EXPECT_EQ(entries(dir), 1u);

    qx::setAtomicWriteFailureHookForTests([&](const fs::path& p) { return p == target; });
    std::string why;
    EXPECT_FALSE(qx::writeFileAtomically(target, "replacement", &why));
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(readAll(target), "previous");
    EXPECT_EQ(entries(dir), 1u);
}

TEST(AtomicFile, NameAtTheFileSystemLimitAndMissingFolder)
{
    const fs::path dir = qxtest::freshDir("limit");
    const fs::path longName = dir / std::string(255, 'n');
    EXPECT_TRUE(qx::writeFileAtomically(longName, "x"));
    EXPECT_EQ(readAll(longName), "x");

    qx::AtomicFile missing(dir / "no-such-folder" / "f");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(missing.write("x"));
    EXPECT_FALSE(missing.commit());
    EXPECT_FALSE(missing.error().empty());
}
