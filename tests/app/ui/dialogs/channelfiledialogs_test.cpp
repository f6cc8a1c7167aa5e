// The plain stand-ins of the Load Channel and Save Channel dialogs: the file
// dialogs they open, the choices they give and the refused partial load.
#include <QApplication>
#include <QTest>

#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/ui/dialogs/channelfiledialogs.h"
#include "platform/ui/widgetservices.h"
#include "tests/support/gui_test.h"

namespace {

// Scripts the answers of the file dialogs through qxtest::dialogs() and checks both sides of
// QxChannelFileDialogsStandIn: the request it sends and the choice it returns. An answer has to be
// queued before the call that opens the dialog, and verifyAndReset ends the script. An empty
// answer plays a cancelled dialog, which comes back as an empty result.
class ChannelFileDialogs : public qxtest::GuiTest {};

TEST_F(ChannelFileDialogs, OpenGivesTheFolderAndTheNames)
{
    QxChannelFileDialogsStandIn d;
    qxtest::dialogs().expectOpen({"/data/run/a.sig", "/data/run/b.sig", "/other/c.sig"});
    const auto r = d.OpenSignalFiles({"Load channel", "Quillscan signal file (*.sig)", "*.sig", "/data/run"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->folder, "/data/run");
    // Files inside the returned folder come back as bare names. /other/c.sig lies outside
    // /data/run and keeps its full path, so a caller cannot simply put the folder before each
    // name.
    EXPECT_EQ(r->names, (std::vector<std::string>{"a.sig", "b.sig", "/other/c.sig"}));
    const qx::ui::FileDialogRequest& rq = qxtest::dialogs().fileRequests().back();
    EXPECT_EQ(rq.title, "Load channel");
    EXPECT_EQ(rq.filter, "Quillscan signal file (*.sig)");
    EXPECT_EQ(rq.folder, "/data/run");
    EXPECT_TRUE(rq.multiSelect);
    qxtest::dialogs().expectOpen({});
    EXPECT_FALSE(d.OpenSignalFiles({}));
    qxtest::dialogs().verifyAndReset();
}

TEST_F(ChannelFileDialogs, SaveTakesTheSelectedChannelAndTheTypeOfTheName)
{
    QxChannelFileDialogsStandIn d;
    QxSystem system;
    QxChannel channel;
    system.SetSelectedChannel(&channel);
    QxSigSaveRequest rq;
    rq.system = &system;
    rq.title = "Save Channel to File";
    rq.filters = {{"ASCII file (*.asc)", "*.asc"},
                  {"Quillscan signal file (*.sig)", "*.sig"},
                  {"Quillscan waveform parameters file (*.wfp)", "*.wfp"}};
    rq.filterIndex = kQxSaveSignal;
    rq.folder = "/data";
    struct Case {
        const char* file;
        std::int32_t type;
    } cases[] = {{"/data/x.asc", kQxSaveAscii},
                 {"/data/x.SIG", kQxSaveSignal},
                 {"/data/x.wfp", kQxSaveParameters},
                 {"/data/x", kQxSaveSignal}};
    // The extension decides the type, whatever its case: x.SIG counts as a signal file. A name
    // without extension, /data/x, falls back to the type in filterIndex, and its path is returned
    // unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        qxtest::dialogs().expectSave(c.file);
        const auto r = d.SaveSignalFile(rq);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->path, c.file);
        EXPECT_EQ(r->fileType, c.type);
        EXPECT_EQ(r->target, QxSaveTarget::One);
        EXPECT_EQ(r->channel, &channel);
        EXPECT_FALSE(r->split);
        EXPECT_FALSE(r->visibleOnly);
        EXPECT_TRUE(r->header);
    }
    const qx::ui::FileDialogRequest& f = qxtest::dialogs().fileRequests().back();
    EXPECT_EQ(f.title, "Save Channel to File");
    // The filter chosen by filterIndex moves to the front: the signal entry comes second in
    // rq.filters but first here.
    EXPECT_TRUE(f.filter.startsWith("Quillscan signal file (*.sig);;ASCII file (*.asc)"));
    EXPECT_TRUE(f.overwritePrompt);
    qxtest::dialogs().expectSave({});
    EXPECT_FALSE(d.SaveSignalFile(rq));
    qxtest::dialogs().verifyAndReset();
    EXPECT_FALSE(d.PartialLoad("/data/big.sig", 10, 100, 100));
}

}  // namespace
