// The control library as a server: registration, class objects, the
// property page and the about box.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>

#include "platform/module/library.h"
#include "platform/registry/registry.h"
#include "platform/ui/controls.h"
#include "tests/displaycontrol/tracelet_fixture.h"

using namespace tracelettest;

namespace {

// RTLD_NODELETE keeps the library mapped after its handle is closed, so code still needed by live
// objects, such as the fixture's control, does not vanish.
constexpr int kFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

TEST_F(TraceletTest, RegisteringAndUnregisteringLeavesNoEntries)
{
    qx::Library lib = qx::Library::load("tracelet", kFlags);
    ASSERT_TRUE(lib) << lib.errorText();
    auto& r = qx::Registry::instance();
    constexpr auto HKCR = qx::Hive::ClassesRoot;
    const std::string control = "CLSID\\" + qx::formatGuid(CLSID_Tracelet);
    const std::string page = "CLSID\\" + qx::formatGuid(CLSID_TraceletPropPage);
    ASSERT_EQ(lib.function<qx::DllRegisterServerFn>("DllRegisterServer")(), S_OK);
    // Plain EXPECTs from here to the unregistering: a mismatch must not end the test while the
    // entries are still in the registry. A missing key reads as an empty string and fails the
    // comparison.
    EXPECT_EQ(r.getString(HKCR, control, "").value_or(""), "Tracelet Control");
    // The status bits are stored as decimal text, here "655761".
    EXPECT_EQ(r.getString(HKCR, control + "\\MiscStatus\\1", "").value_or(""), std::to_string(0xA0191));
    // The registered path must be that of the library file actually loaded.
    EXPECT_EQ(r.getString(HKCR, control + "\\InprocServer32", "").value_or(""), lib.path().string());
    EXPECT_TRUE(r.keyExists(HKCR, control + "\\Control"));
    EXPECT_EQ(r.getString(HKCR, "TRACELET.TraceletCtrl.1\\CLSID", "").value_or(""), qx::formatGuid(CLSID_Tracelet));
    EXPECT_EQ(r.getString(HKCR, page, "").value_or(""), "Tracelet Property Page");
    EXPECT_TRUE(r.keyExists(HKCR, "TypeLib\\" + qx::formatGuid(LIBID_TRACELETLib)));
    ASSERT_EQ(lib.function<qx::DllUnregisterServerFn>("DllUnregisterServer")(), S_OK);
    EXPECT_FALSE(r.keyExists(HKCR, "TRACELET.TraceletCtrl.1"));
    EXPECT_FALSE(r.keyExists(HKCR, control));
    EXPECT_FALSE(r.keyExists(HKCR, page));
}

TEST_F(TraceletTest, OnlyTheControlAndItsPageHaveClassObjects)
{
    qx::Library lib = qx::Library::load("tracelet", kFlags);
    ASSERT_TRUE(lib);
    auto get = lib.function<qx::DllGetClassObjectFn>("DllGetClassObject");
    qx::ComPtr<IClassFactory> f;
    EXPECT_EQ(get(CLSID_Tracelet, qx::uuid_of<IClassFactory>(), f.putVoid()), S_OK);
    EXPECT_EQ(get(CLSID_TraceletPropPage, qx::uuid_of<IClassFactory>(), f.putVoid()), S_OK);
    // A cursor has a class id but no factory; it is obtained from a control through GetCursor.
    EXPECT_EQ(get(CLSID_TraceletCursor, qx::uuid_of<IClassFactory>(), f.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
    // Released first, so that the factory cannot be the reason why the library refuses to unload
    // below.
    f.reset();
    auto canUnload = lib.function<qx::DllCanUnloadNowFn>("DllCanUnloadNow");
    EXPECT_EQ(canUnload(), S_FALSE);  // the fixture's control is alive
}

TEST_F(TraceletTest, ApplyingThePropertyPageChangesNothing)
{
    qx::ComPtr<IControlWindow> page;
    ASSERT_EQ(CoCreateInstance(CLSID_TraceletPropPage, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<IControlWindow>(),
                               page.putVoid()),
              S_OK);
    QWidget* w = nullptr;
    ASSERT_EQ(page->CreateControlWindow(nullptr, &w), S_OK);
    auto* grid = qx::ui::item<QCheckBox>(w, 201);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->text(), "Grid");
    // The page was created on its own and never handed the control, so the click changes only the
    // box and the grid must still read as visible.
    grid->click();
    EXPECT_EQ(get(d::GridVisible).boolVal, VARIANT_TRUE);
}

TEST_F(TraceletTest, TheAboutBoxShowsTheVersion)
{
    QString caption, text;
    // Set up before the call, because AboutBox does not return until its dialog is closed. The
    // texts are copied out while the dialog exists, then button 1 closes it.
    qxtest::expectModal([&](QDialog& dlg) {
        caption = dlg.windowTitle();
        // Without the label, text stays empty and the comparison at the end reports it.
        if (auto* l = qx::ui::item<QLabel>(&dlg, 1001))
            text = l->text();
        qxtest::click(&dlg, 1);
    });
    EXPECT_EQ(call(d::AboutBox), S_OK);
    EXPECT_EQ(caption, "About Tracelet Control");
    EXPECT_EQ(text, "Tracelet Control, Version 2.16");
}

}  // namespace
