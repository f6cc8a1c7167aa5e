#include "platform/file/atomicfile.h"

#include "tests/support/test_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

TEST(AtomicFile, NoReplaceCommitNamesOnlyANewFile)
{
    const fs::path dir = qxtest::freshDir("noreplace");
    const fs::path target = dir / "AS0000.sig";
    {
        qx::AtomicFile f(target);
        ASSERT_TRUE(f.write("first"));
        ASSERT_TRUE(f.commitNoReplace()) << f.error();
    }
    EXPECT_EQ(readAll(target), "first");
    EXPECT_EQ(entries(dir), 1u);

    qx::AtomicFile again(target);
    ASSERT_TRUE(again.write("second"));
    EXPECT_FALSE(again.commitNoReplace());
    EXPECT_EQ(again.error(), "a file of that name exists");
    EXPECT_EQ(again.errorNumber(), EEXIST);
    EXPECT_EQ(readAll(target), "first");  // never replaced
    EXPECT_EQ(entries(dir), 1u);          // and the temporary file is gone
}

TEST(AtomicFile, InjectedSystemErrorsFailTheirStepAndLeaveNothing)
{
    struct Case {
        const char* what;
        qx::AtomicWriteStep step;
        int nth;  // fail the n-th call of that step
        int error;
    };
    const Case cases[] = {
        {"second write, disk full", qx::AtomicWriteStep::Write, 2, ENOSPC},
        {"flush, disk full", qx::AtomicWriteStep::Flush, 1, ENOSPC},
        {"naming, i/o error", qx::AtomicWriteStep::Name, 1, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = qxtest::freshDir("inject");
        const fs::path target = dir / "file.sig";
        int calls = 0;
        qx::setAtomicWriteErrorHookForTests([&](const fs::path& p, qx::AtomicWriteStep step) {
            return p == target && step == c.step && ++calls == c.nth ? c.error : 0;
        });
        qx::AtomicFile f(target);
        const bool written = f.write("one") && f.write("two") && f.write("three");
        const bool named = written && f.commitNoReplace();
        qx::setAtomicWriteErrorHookForTests(nullptr);
        EXPECT_FALSE(named);
        EXPECT_EQ(written, c.step != qx::AtomicWriteStep::Write);
        EXPECT_EQ(f.errorNumber(), c.error);
        EXPECT_NE(f.error().find(std::strerror(c.error)), std::string::npos) << f.error();
        f.discard();
        EXPECT_EQ(entries(dir), 0u);
    }
}
