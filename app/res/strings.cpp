/*
 * Answers requests for program texts and command prompts by their ids. Both tables are constants
 * whose order is checked while compiling, and one binary search serves them both, so a new entry
 * has to go where its id belongs and not simply at the end. The tables are searched apart: a
 * command id is looked up among the prompts only when the prompt function is called. Nothing
 * changes at run time, so the functions need no set-up and no order of calls, and the texts they
 * return stay valid for the whole run.
 */
#include "app/res/strings.h"

#include <algorithm>

#include "app/res/resource_ids.h"

namespace qxres {
namespace {

// Sorted by id (checked at compile time below).
constexpr StringEntry kStrings[] = {
    {IDS_ABOUT_PHYSICAL_MEMORY, "%lu kB"},
    {IDS_ABOUT_UNAVAILABLE, "Unavailable"},
    {IDS_COMPANY_NAME, "Tarnwell"},
    {IDS_PROGRAM_NAME, "Quillscan"},
    {IDS_NO_MULTIFILE_SET,
     "This folder does not contain a Multi File record set.\nMaybe you should select one of it's subfolders."},
    {IDS_NO_DATA_TO_SAVE, "Sorry, there is no data to save."},
    {IDS_LOAD_NEEDS_NORMAL_WINDOW, "In order to 'Load Channel', you \nmust be in a DMZ or Normal window."},
    {IDS_FILTER_SIG_PATTERN, "*.sig"},
    {IDS_FILTER_SIG_NAME, "Quillscan signal file"},
    {IDS_LOAD_CHANNEL_TITLE, "Load channel"},
    {IDS_FILTER_ASC_PATTERN, "*.asc"},
    {IDS_FILTER_ASC_NAME, "ASCII file"},
    {IDS_SAVE_CHANNEL_TITLE, "Save Channel to File"},
    {IDS_VALUE_MODE_VOLTS, "Volts"},
    {IDS_VALUE_MODE_RAW, "Raw"},
    {IDS_VALUE_MODE_RAW_HEX, "Raw Hex"},
    {IDS_VALUE_MODE_CORRECTED, "Corrected"},
    {IDS_VALUE_MODE_CORRECTED_HEX, "Corrected Hex"},
    {IDS_CARD_NAME_FORMAT, "Card%d"},
    {IDS_FILTER_WFP_PATTERN, "*.wfp"},
    {IDS_FILTER_WFP_NAME, "Quillscan waveform parameters file"},
    {IDS_SAVE_WFP_FILE, "Save wfp file"},
    {IDS_SAVE_SIG_FILE, "Save sig file"},
    {IDS_TAB_ONE_CHANNEL, "One Channel"},
    {IDS_TAB_ANALYSIS, "Analysis"},
    {IDS_TAB_CHANNEL, "Channel"},
    {IDS_TAB_PARAMETER, "Parameter"},
    {IDS_TAB_GENERATOR, "Generator"},
    {IDS_DRIVER_TOO_OLD, "This program requires Ostrasense Driver version %d.%d or higher."},
    {IDS_TIME_STAMP, "Time stamp"},
    {IDS_DISPLAY_TIME_STAMP, "Display time stamp"},
    {IDS_SUPERRES_BITS_FORMAT, "%2d bits"},
    {IDS_MENU_GENERATOR, "Generator..."},
    {IDS_MENU_MATH, "Math..."},
    {IDS_OUT_OF_MEMORY,
     "There is not enough memory to run this application.\nTry to exit other applications or icrease the amout of the "
     "virtual memory."},
    {IDS_SELECT_ZOOM_CHANNEL, "Select a channel to zoom or cancel !"},
    {IDS_DERIVATIVE_NOT_RESTORED, "Derivative windows cannot be restored as no capture has occurred."},
    {IDS_DEPTH_FINE, "Fine"},
    {IDS_DEPTH_COARSE, "Coarse"},
    {IDS_PRINT_DELTA, "Delta"},
    {IDS_NO_PDF_READER, "Cannot find a PDF reader."},
    {IDS_MANUAL_FILE, "Quillscan3.pdf"},
    {IDS_EXTERNAL_CLOCK_NOTICE,
     "You selected to operate your Ostrasense using an external reference clock. \nPlease ensure that:\n\t1.  You have "
     "connected an external clock signal to the appropriate input on your Ostrasense.\n\t2.  The clock signal is "
     "free-running and is always active.\n\t3.  The voltage level of the clock signal is correct for your Ostrasense "
     "model\n\t   (this information is found in your Ostrasense Hardware manual or in the Ostrasense data "
     "sheet).\n\t4. The frequency of the external clock signal is within the specified frequency range for your "
     "Ostrasense model\n\t   (this information is found in your Ostrasense Hardware manual or in the Ostrasense data "
     "sheet)."},
    {IDS_UNDECIMATED_TOO_LARGE,
     "The undecimated file you are trying to save is greater than the 4 GS limit.\nTry saving the file using SplitFile "
     "Save functionnality."},
    {IDS_AUTOSAVE_EVALUATE_TIP,
     "When benchmarking an AutoSave cycle, Quillscan performs a number of acquisitions and save cycles "
     "using the selected channels and their settings such that the computer's timer resolution is garanteed to account "
     "for less than a 5% error in the total cycles times. That total cycles time is then averaged and reported as a "
     "single cycle time."},
    {IDS_NULL_INPUT_TIP,
     "This button will force recalibration of the hardware taking the average value of the current input as a new "
     "reference for the zero level.\nN.B. Changing hardware settings such as sample rate, acquisition mode or input "
     "range may cancel this mode. Changing impedance or coupling will not change calibration of the card however it "
     "can affect captured data and may require recalibration."},
    {IDS_DISPLAY_TITLE_FORMAT, "YT%d"},
    {IDS_FFT_TITLE_FORMAT, "FFT%d"},
    {IDS_CHANNEL_NAME_FORMAT, "Ch %02d"},
    {IDS_GENERATOR_OUTPUT_FORMAT, "Out %02d"},
    {IDS_SETUP_INVALID_FORMAT, "The setup selected does not have a valid format. \nSelect a new setup or quit."},
    {IDS_KIND_SPLITFILE_PLAYBACK, "SplitFile playback"},
    {IDS_FILE_TOO_LARGE, "Size of the selected file exceeds the allowed limits.\nPlease select another file."},
    {IDS_TOO_MANY_ZOOMS, "Too many zooms are already open!\nClose one of the zoom displays and try again."},
    {IDS_NO_SIGNAL, "There is no signal.\n You need to acquire signal first."},
    {IDS_KIND_AUTOSAVE_PLAYBACK, "AutoSave playback"},
    {IDS_KIND_FFT, "FFT"},
    {IDS_KIND_MATH, "Math channel"},
    {IDS_KIND_EXTENDED_MATH, "Extended math"},
    {IDS_KIND_SUB_CHANNEL, "Sub Channel"},
    {IDS_KIND_AVERAGE, "Average channel"},
    {IDS_KIND_STANDARD, "Standard"},
    {IDS_KIND_PREDEFINED, "Predefined"},
    {IDS_KIND_EQUATION, "Equation"},
    {IDS_DIRECTORY_MISSING, "A non-existing directory was specified"},
    {IDS_COLUMN_SOURCE_CHANNEL, "Source Channel"},
    {IDS_COLUMN_DEST_CHANNEL, "Dest Channel"},
    {IDS_COLUMN_RECORDS, "# of Records"},
    {IDS_TAB_ALL, " All "},
    {IDS_SUPERRES, "SuperRes"},
    {IDS_STATUS_SPAN, " Span: "},
    {IDS_STATUS_CENTER, " Center: "},
    {IDS_OPERATION_INTEGRAL, "Integral"},
    {IDS_OPERATION_DERIVATIVE, "Derivative"},
    {IDS_OPERATION_AUTOCORRELATION, "Autocorrelation"},
    {IDS_SUBSET_OF, "Subset of the "},
    {IDS_OPERATION_AVERAGE, "Average"},
    {IDS_TAB_TRIGGER, "Trigger"},
    {IDS_TAB_DEPTH, "Depth"},
    {IDS_EDIT_WAVEFORM_PARAMETERS, "Edit waveform parameters"},
    {IDS_COMPONENTS_MISSING, "One or more components missing.\nProgram can not continue.\nTry to reinstall program."},
    {IDS_SCREEN_TOO_SMALL,
     "This program requires at least 800x600 point resolution.\nChange display resolution and try again."},
    {IDS_OLE_INIT_FAILED, "OLE INIT FAILED.\nProgram will shut down."},
    {IDS_CANT_CLOSE_LAST_DISPLAY, "You can't close last display!"},
    {IDS_TOO_MANY_CHANNELS, "You can't add any more channels  to the system."},
    {IDS_CANT_DELETE_HARDWARE_CHANNEL, "You can't delete hardware channel."},
    {IDS_REMOVE_CHANNEL, "Remove %1  from the System ?"},
    {IDS_REMOVE_DEPENDENT_CHANNELS,
     "Some channels use the channel  %1 as the source.\nRemove all depended Channels from the System ?"},
    {IDS_CANT_CLOSE_DECIMATED_DISPLAY, "You can't close the decimated display!"},
    {IDS_ALREADY_RUNNING, "There is already an instance of Quillscan running.\n This instance will be shut down."},
    {IDS_CONNECT_FAILED_RUN_DEMO, "Could not connect to hardware:\n\n%s \nDo you want to run in demo mode?"},
    {IDS_NOT_A_SIGNAL_FILE, "<%s> is not a Quillscan signal file."},
    {IDS_CANNOT_OPEN_FILE, "Cannot open %1 file."},
    {IDS_STATE_TRIGGERED, "Triggered"},
    {IDS_STATE_WAITING, "Waiting"},
    {IDS_TIME_UNDEFINED, "Undefined"},
    {IDS_STATUS_MIDDLE_POSITION, "M.Pos: "},
    {IDS_STATUS_TIMEBASE, "Timebase: "},
    {IDS_CANNOT_LOAD_CHANNEL, "Cannot load channel."},
    {IDS_STATE_STOP, "Stop"},
    {IDS_EXTERNAL_CLOCK_OUT_OF_RANGE, "Specified external clock frequency is outside allowable range for %1."},
    {IDS_EXTERNAL_CLOCK_SHORT, "Ext Clk"},
    {IDS_DEFAULT_SIGNAL_FOLDER, ".\\Signal Files"},
    {IDS_TIME_REMAINING, "Time remaining: "},
    {IDS_STATE_READY, "Ready"},
    {IDS_STATE_ARMING, "Arming"},
    {IDS_DEFAULT_AUTOSAVE_FOLDER, ".\\Autosave"},
    {IDS_TIMEOUT_NORMAL, "Normal"},
    {IDS_TIMEOUT_AUTO, "Auto"},
    {IDS_CANNOT_CREATE_CHANNEL,
     "Cannot create channel.\nSystem has run out of virtual mememory or an empty channel was defined."},
    {IDS_STATE_TRANSFERRING, "Transfering"},
    {IDS_SAVE_CHANNEL_FAILED, "Save channel operation failed"},
    {IDS_VERSION_LONG_FORMAT, "%s (%s edition)\nVersion %s%s (Build %s)"},
    {IDS_VERSION_SHORT_FORMAT, "%s (%s edition) ver. %s%s "},
    {IDS_MODE_DMO, "DMO"},
    {IDS_MODE_DSO, "DSO"},
    {IDS_MAX_FORMAT, "Max: %d"},
    {IDS_EDITION_PROFESSIONAL, "Professional"},
    {IDS_STATE_DECIMATING, "Decimating"},
    {IDS_DEFAULT_EQUATION_FOLDER, ".\\Equation files"},
    {IDS_MIN_FORMAT, "Min: %d"},
    {IDS_AVERAGE_MULREC, "Average MulRec"},
    {IDS_COADD_MULREC, "CoAdd MulRec"},
    {IDS_LIBRARY_VERSION_FAILURE, "%s.dll\tversion found %d:%d,\t required %d:%d\n"},
    {IDS_DECIMATION_MIN_MAX, "Min/Max"},
    {IDS_DECIMATION_SKIP_SAMPLES, "Skip Samples"},
    {IDS_UNKNOWN, "Unknown"},
    {IDS_UNITS_DEFAULT, "Un"},
    {IDS_UNITS_TOO_LONG, "The unit string specified is too long.\nIt will be truncated to %s."},
    {IDS_SCOPE_MODE_SECOND_LINE, "Mode"},
    {IDS_SCOPE_MODE_FIRST_LINE, "Scope"},
    {IDS_VERSION_PATCH_FORMAT, ".%02d"},
    {IDS_GRID_MISSING, "<MSFlxgrd.ocx> is missing..\nProgram can not continue.\nTry to reinstall program."},
    {IDS_PARSER_MISSING, "<Formulink.dll> is missing..\nProgram can not continue.\nTry to reinstall program."},
    {IDS_DEFAULT_USER_FOLDER, ".\\User"},
    {IDS_FFT_VIEW_SECTION, "FFT View %02d"},
    {IDS_FFT_TRACE_SECTION, "FFT Trace %02d"},
    {IDS_CHANNEL_SECTION, "Channel %02d"},
    {IDS_DISPLAY_SECTION, "Display %02d"},
    {IDS_TRACE_SECTION, "Trace %02d"},
    {IDS_SYSTEM_SECTION, "System %02d"},
    {IDS_BROWSE_SAVE_FOLDER, "Save signal files directory"},
    {IDS_BROWSE_LOAD_FOLDER, "Load signal files directory"},
    {IDS_BROWSE_EQUATION_FOLDER, "Equation files directory"},
    {IDS_BROWSE_CONFIGURATION_FOLDER, "Configuration files directory"},
    {IDS_BROWSE_AUTOSAVE_FOLDER, "AutoSave configuration files directory"},
    {IDS_GRID_DURATION, "Duration"},
    {IDS_GRID_EQUATION, "Equation"},
    {IDS_FILTER_EQUATION_NAME, "Equation for Quillscan Generator (*.egg)"},
    {IDS_EQUATION_EXTENSION, "egg"},
    {IDS_FILTER_SETUP_NAME, "Setup files (*.ini)"},
    {IDS_SETUP_EXTENSION, "ini"},
    {IDS_NO_SETTINGS_FOR_SYSTEM,
     "Configuration information does not contain settings for the %s system.\nDefault settings will be restored."},
    {IDS_EDITION_DEMO, "Demo"},
    {IDS_EDITION_ADVANCED_DEMO, "Advanced demo"},
    {IDS_SPLIT_RECORD_NO_SPACE,
     "The selected destination does not have enough space \nfor the requested number of files. \nAborting this Split "
     "Record Save.\nPlease use Split File save or choose another destination."},
    {IDS_TRACELET_NOT_REGISTERED, "Fatal error: Tracelet ActiveX control was not registered."},
    {IDS_ALREADY_IN_TARGET, " is already in target window: "},
    {IDS_SELECT_ANOTHER_TARGET, "Select another channel or target window."},
    {IDS_NEW_SYSTEM_TIP, "Create a New System\nNew System"},
    {IDS_SPLITFILE_SET_CONFIRM,
     "This set of SplitFiles contains:  \n\n%d\tFiles \n%d\tSamples per file \n\nProceed with load?"},
    {IDS_SWITCH_TO_DECIMATION, "This settings will switch Quillscan to the decimation mode.\nDo you want to proceed?"},
    {IDS_SWITCH_TO_NORMAL, "This settings will switch Quillscan to the normal mode.\nDo you want to proceed?"},
    {IDS_ZOOM_SECTION, "Zoom %02d"},
    {IDS_BANDWIDTH_FULL, "Full"},
    {IDS_BANDWIDTH_HIREJ, "HiRej"},
    {IDS_BANDWIDTH_LOREJ, "LoRej"},
    {IDS_PREVIEW_TOO_LARGE, "The selected file is too large to process for preview."},
    {IDS_SENSITIVITY_DEFAULT, "default"},
    {IDS_RESTORE_ERRORS_HEADER, "The following errors occured during restore of configuration:\n\n"},
    {IDS_SETTINGS_NOT_WRITABLE_RUN_ON,
     "Quillscan cannot write to its settings folder\n%s.\nIt runs on without saving its settings."},
    {IDS_SETTINGS_NOT_WRITABLE_END, "Quillscan cannot write to its settings folder\n%s.\nProgram can not continue."},
    {IDS_HELP_FILE_MISSING, "The help file is missing:\n%s"},
    {IDS_SAVE_CAPTURE_CHANGED,
     "A new capture changed the records of the channel before they could be saved.\nNothing was saved; save the "
     "channel again."},
    {IDS_COMMAND_FAILED, "Command failed."},
};

// Status-bar prompt and tool tip of commands, by command id.
constexpr StringEntry kPrompts[] = {
    {32910, "Zoom In\nZoom In"},
    {32911, "Zoom Out\nZoom Out"},
    {32922, "Load Channel"},
    {32924, "Trigger Left Align"},
    {32925, "Trigger Center Align"},
    {32926, "Trigger Right Align"},
    {32927, "Save Channel"},
    {32934, "Overdraw Mode: Infinite Persistance\nOverdraw Mode"},
    {32935, "Arrange Channels"},
    {32936, "Cursor 1\nCursor 1"},
    {32937, "Full Screen"},
    {32939, "Show status bar\nShow status bar"},
    {32940, "Cursor 2\nCursor 2"},
    {32942, "Track Mode - Fixed time bitwen cursors\nTrack Mode"},
    {32943, "Stop Acquisition"},
    {32944, "One Shot"},
    {32945, "Continuous Mode"},
    {32953, "Run Multiple Record Player"},
    {32954, "Pause Multiple Record Player"},
    {32955, "Next Record"},
    {32956, "Previous Record"},
    {32957, "Align Records to 1"},
    {32964, "Erase display\nErase display"},
    {32971, "FFT"},
    {32972, "AutoSave Playback"},
    {32973, "Integral, derivative, correlation"},
    {32974, "Abort Acquisition"},
    {32976, "Force trigger"},
    {32977, "SuperRes"},
    {32979, "Continuous play of multiple records."},
    {32981, "Disable/Enable FFT grid./nDisable/Enable FFT grid."},
    {32982, "Redifines FFT grid color./nRedifines FFT grid color."},
    {32983, "Redefines FFT background color./nRedefines FFT background color."},
    {32991, "Math, Averaging, SubChannel, Generator"},
    {33019, "Waveform Parameters"},
    {33112, "Scope mode"},
    {33130, "Deep memory channel decimated view"},
    {33140, "Deep Memory Zoom"},
    {33150, "Launch advanced demo"},
    {57607, "Print"},
    {57609, "Display full pages\nPrint Preview"},
    {57648, "New Display"},
};

// Taking the array by reference lets the compiler work out N, so the check follows the table when
// entries are added or removed and no count has to be kept beside it. It is constexpr because its
// result is needed by the static assertions below; it costs nothing when the program runs.
template <std::size_t N>
constexpr bool strictlyAscending(const StringEntry (&table)[N])
{
    // Starts at 1 because each entry is compared with the one before it. Comparing neighbours is
    // enough: if every id is greater than the last, the whole table is in order. The test is >=
    // and not >, so that a repeated id fails as well as a swapped pair: 32955, 32956 passes, while
    // 32956, 32955 and 32955, 32955 both give false.
    for (std::size_t i = 1; i < N; ++i)
        if (table[i - 1].id >= table[i].id)
            return false;
    // A table with a single entry gets here without a comparison and counts as sorted.
    return true;
}
// The entries of this table are written with named ids, so their order cannot be seen in the rows
// themselves; the numbers are in resource_ids.h. When this assertion stops the build after a
// change, compare the number of the new or changed id with those of its two neighbours.
// Renumbering an id there can break the order here without any edit to the table.
static_assert(strictlyAscending(kStrings), "string table must be sorted by id, each id once");
// Here the ids are plain numbers and the place of a new one can be read off: an entry for 32938
// would have to stand between 32937 and 32939. Without the check a misplaced prompt would still
// compile, and the search could then miss it or miss other entries around it.
static_assert(strictlyAscending(kPrompts), "prompt table must be sorted by id, each id once");

// Finds the entry with exactly this id, or returns null. The span lets one ordinary function take
// both tables although their lengths differ, and passes only a view, not a copy. The table must be
// sorted by id, which the assertions above prove for the two tables used here; a further table
// needs an assertion of its own. The result points into the table itself, so it outlives the call.
const StringEntry* find(std::span<const StringEntry> table, std::uint32_t id) noexcept
{
    // lower_bound halves the range until it has the first entry whose id is not less than the one
    // asked for. The comparison takes an entry on the left and a bare number on the right, in the
    // order the algorithm calls it, so no dummy entry has to be made for the search. That first
    // entry may be the wanted one, the next larger one, or the end of the table when every id is
    // smaller.
    const auto it = std::lower_bound(table.begin(), table.end(), id,
                                     [](const StringEntry& e, std::uint32_t v) { return e.id < v; });
    // The end has to be ruled out before the iterator is read, and the id has to be compared
    // because the search also stops at a neighbour. In the prompts, 32940 stops at its own entry
    // and is returned; 32941 stops at 32942 and gives null; 57649 is above the last id, 57648,
    // stops at the end and gives null. The &* turns the span's iterator into a plain pointer.
    return it != table.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

// The array becomes a span over the same constant entries, so a caller can go through all texts in
// ascending order of id without a copy being made.
std::span<const StringEntry> stringTable() noexcept { return kStrings; }

// Use this one where an unknown id must be told apart from a text: it gives null then, so the
// caller has to test the pointer before reading the entry.
const StringEntry* findString(std::uint32_t id) noexcept { return find(kStrings, id); }

// Returns the text just as it stands in the table, with its placeholders unfilled. These come in
// two kinds that are not interchangeable: "Card%d" is in printf style, while "Cannot open %1
// file." is in the style of QString::arg. Check the entry before choosing how to fill it in, and
// keep its placeholders when changing its wording.
const char* loadString(std::uint32_t id) noexcept
{
    // Goes through the same search as findString, so the two agree on which ids exist.
    const StringEntry* e = find(kStrings, id);
    // An unknown id becomes an empty text instead of null, so the result can be passed on as a C
    // string without a test. The price is that a wrong id shows up only as a blank text, not as an
    // error.
    return e ? e->text : "";
}

// Gives the prompts in the same form as stringTable gives the strings, sorted by command id. It
// holds only the commands that have a prompt, so it is no full list of commands.
std::span<const StringEntry> promptTable() noexcept { return kPrompts; }

// The prompt and the tool tip come back as one text, joined by a line break where there are two:
// 57609 gives "Display full pages" before the break and "Print Preview" after it. Other entries,
// such as 32922 with "Load Channel", have no break, so a caller that splits the text must cope
// with a missing second part.
const char* loadPrompt(std::uint32_t commandId) noexcept
{
    // Searches the prompts alone; an id that exists only in the string table is not found here.
    const StringEntry* e = find(kPrompts, commandId);
    // Having no prompt is an ordinary case: command 57652 has a picture in the tool bar's list but
    // no entry here, and gets the empty text.
    return e ? e->text : "";
}

}  // namespace qxres
