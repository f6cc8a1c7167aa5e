#include "platform/file/atomicfile.h"

#include "tests/support/ended_process.h"
#include "tests/support/test_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

// A file the user may not write keeps its bytes: refused at once (nothing
// is written, no temporary file made) or at the commit when it became
// read-only meanwhile; the failure names the file and the reason, also as
// the thread's last failure.
TEST(AtomicFile, ReadOnlyFileIsNeverReplaced)
{
    const fs::path dir = qxtest::freshDir("readonly");
    const fs::path target = dir / "victim.sig";
    ASSERT_TRUE(qx::writeFileAtomically(target, "keep me"));
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    std::string reason;
    EXPECT_TRUE(qx::isReadOnlyFile(target, &reason));
    EXPECT_EQ(reason, "the file is read-only");

    qx::clearLastAtomicWriteFailure();
    {
        qx::AtomicFile f(target);
        EXPECT_FALSE(f.isOpen());
        EXPECT_FALSE(f.write("new"));
        EXPECT_FALSE(f.commit());
        EXPECT_EQ(f.errorNumber(), EACCES);
        EXPECT_NE(f.error().find("read-only"), std::string::npos) << f.error();
    }
    EXPECT_EQ(qx::lastAtomicWriteFailure().file, target);
    EXPECT_NE(qx::lastAtomicWriteFailure().reason.find("read-only"), std::string::npos);
    EXPECT_EQ(readAll(target), "keep me");
    EXPECT_EQ(entries(dir), 1u);

    // Made read-only while the new content was being written.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    EXPECT_FALSE(qx::isReadOnlyFile(target));
    {
        qx::AtomicFile f(target);
        ASSERT_TRUE(f.write("new"));
        ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
        EXPECT_FALSE(f.commit());
    }
    EXPECT_EQ(readAll(target), "keep me");
    EXPECT_EQ(entries(dir), 1u);
    EXPECT_FALSE(qx::isReadOnlyFile(dir / "missing.sig"));
}

namespace {

using qxtest::endedProcess;

void plant(const fs::path& file, std::chrono::minutes age = std::chrono::minutes(0))
{
    std::ofstream(file) << "left over";
    if (age.count() > 0) {
        const std::time_t when = std::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(age).count();
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
}

}  // namespace

// Temporary files of crashed writers go at the first write into their
// folder (and by the start-up sweep): those whose lock nobody holds, whatever
// process the name tells; a live writer's file, a recent one of older
// builds (which wrote without a lock), and names not of our pattern stay.
TEST(AtomicFile, StaleTemporariesGoLiveOnesStay)
{
    const fs::path dir = qxtest::freshDir("stale");
    const std::string dead = std::to_string(endedProcess());
    const std::string self = std::to_string(::getpid());
    const std::vector<std::pair<std::string, std::chrono::minutes>> stale = {
        {".qxtmp-" + dead + "-a1B2c3", std::chrono::minutes(0)},   // its writer has ended
        {".qxtmp-" + self + "-oldone", std::chrono::minutes(60)},  // an hour old
        {".qxtmp-" + self + "-fresh1", std::chrono::minutes(0)},   // the id a live process's, the lock free
        {".qxtmp-Zx9Yw8", std::chrono::minutes(60)},               // older builds' name, an hour old
    };
    const std::vector<std::string> kept = {
        ".qxtmp-q1w2e3",  // older builds' name, a moment old
        ".qxtmp-" + dead + "-toolong",
        ".qxtmp-" + dead + "-ab.sig",
        "qxtmp-" + dead + "-a1B2c3",
        "data.sig",
    };
    for (const auto& [name, age] : stale)
        plant(dir / name, age);
    for (const std::string& name : kept)
        plant(dir / name);
    // A live writer of another process holds its lock, however old.
    const fs::path held = dir / (".qxtmp-" + dead + "-held00");
    plant(held, std::chrono::minutes(60));
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    // The first write into the folder sweeps it; the new file is named.
    ASSERT_TRUE(qx::writeFileAtomically(dir / "new.sig", "x"));
    for (const auto& [name, age] : stale)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(readAll(dir / "new.sig"), "x");

    // Once its writer lets go (and has ended), the start-up sweep takes it.
    ::close(fd);
    EXPECT_EQ(qx::removeStaleTemporaries(dir), 1u);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(qx::removeStaleTemporaries(dir / "missing"), 0u);
}

// While a write is under way its temporary file survives a sweep.
TEST(AtomicFile, SweepLeavesAWriteUnderWay)
{
    const fs::path dir = qxtest::freshDir("underway");
    qx::AtomicFile f(dir / "big.sig");
    ASSERT_TRUE(f.write("part"));
    EXPECT_EQ(qx::removeStaleTemporaries(dir), 0u);
    ASSERT_TRUE(f.write(" two"));
    ASSERT_TRUE(f.commit()) << f.error();
    EXPECT_EQ(readAll(dir / "big.sig"), "part two");
}

// A save in another process: its temporary file stays while the writer
// lives, and goes at the next sweep once the writer was killed, although the
// killed process is not reaped yet (a zombie, whose id still answers).
TEST(AtomicFile, AKilledWritersTemporaryGoesBeforeItIsReaped)
{
    const fs::path dir = qxtest::freshDir("killed");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(ready[0]);
        qx::AtomicFile f(dir / "shot.sig");
        const bool ok = f.isOpen() && f.write("half a capture");
        if (!ok || ::write(ready[1], "1", 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();  // killed below, in the middle of its save
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".qxtmp-" + std::to_string(writer) + "-", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    };
    if (started) {
        EXPECT_EQ(temporaries().size(), 1u);
        EXPECT_EQ(qx::removeStaleTemporaries(dir), 0u);  // held by a live writer
        EXPECT_EQ(temporaries().size(), 1u);
    }
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    // Wait for its end without reaping it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(writer), &info, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(::kill(writer, 0), 0);  // a zombie still answers
    EXPECT_EQ(qx::removeStaleTemporaries(dir), 1u);
    EXPECT_TRUE(temporaries().empty());
    EXPECT_FALSE(fs::exists(dir / "shot.sig"));
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, 0), writer);
}

// The program's list of the folders its writes went to: the folders an
// earlier run noted are swept when the list is taken up, and leave it once
// nothing of ours is left in them; the folders of this run are noted at
// their first write.
TEST(AtomicFile, TheFoldersOfEarlierRunsAreSweptFromTheList)
{
    const fs::path dir = qxtest::freshDir("journal");
    const fs::path journal = dir / "folders.lst";
    const fs::path earlier = dir / "earlier" / "Folder.00001";
    const fs::path busy = dir / "busy";
    fs::create_directories(earlier);
    fs::create_directories(busy);
    const std::string dead = std::to_string(endedProcess());
    plant(earlier / (".qxtmp-" + dead + "-Zz9Yy8"));
    std::ofstream(earlier / "AS0001.sig") << "kept";
    // A save under way in another instance: its file and its folder stay.
    const fs::path held = busy / (".qxtmp-" + dead + "-held11");
    plant(held);
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::ofstream(journal) << earlier.string() << "\n" << busy.string() << "\n" << (dir / "gone").string() << "\n";

    EXPECT_EQ(qx::useTemporariesJournal(journal), 1u);
    EXPECT_FALSE(fs::exists(earlier / (".qxtmp-" + dead + "-Zz9Yy8")));
    EXPECT_TRUE(fs::exists(earlier / "AS0001.sig"));
    EXPECT_TRUE(fs::exists(held));
    std::string listed = readAll(journal);
    EXPECT_EQ(listed.find(earlier.string() + "\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find((dir / "gone").string()), std::string::npos) << listed;
    EXPECT_NE(listed.find(busy.string() + "\n"), std::string::npos) << listed;

    // A folder of this run is noted at its first write.
    const fs::path now = dir / "now";
    fs::create_directories(now);
    ASSERT_TRUE(qx::writeFileAtomically(now / "a.sig", "a"));
    ASSERT_TRUE(qx::writeFileAtomically(now / "b.sig", "b"));
    listed = readAll(journal);
    EXPECT_NE(listed.find(now.string() + "\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find(now.string() + "\n"), listed.rfind(now.string() + "\n")) << listed;
    ::close(fd);
}
