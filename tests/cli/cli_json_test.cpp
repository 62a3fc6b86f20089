// The command line's --json: one document on standard output, valid against the
// published schema (checked by tests/support/check_json.py, as the e2e tests check
// the real programs), with the values each outcome must give; everything else on
// standard error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/console/json_writer.h"
#include "tests/cli/cli_support.h"
#include "update/update.h"

namespace {

using Words = std::vector<std::string>;

// Of this process alone: CTest runs the tests side by side.
std::string TempFile(const std::string& name) {
    return ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
}

// A word for the shell, whatever it holds.
std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the shared checker on a document: "" when it passes, its complaint otherwise.
std::string CheckDocument(const std::string& out, const Words& expectations) {
    std::string path = TempFile("cli-json-out.txt");
    std::string report = TempFile("cli-json-check.txt");
    {
        std::ofstream file(path, std::ios::binary);
        file << out;
    }
    std::string command = std::string(PYTHON) + " " + CHECK_JSON + " " + Quoted(path);
    for (const std::string& e : expectations) command += " " + Quoted(e);
    command += " 2>" + Quoted(report);
    int status = std::system(command.c_str());
    std::ifstream in(report);
    std::string complaint((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return status == 0 ? "" : complaint + " (status " + std::to_string(status) + ")";
}

sim::Scenario Drives(std::vector<sim::DriveSpec> drives) {
    sim::Scenario s;
    s.name = "test";
    s.drives = std::move(drives);
    return s;
}

struct JsonCase {
    const char* name;
    const char* scenario;
    Words words;
    int code;
    Words values;       // PATH=VALUE for the checker
    std::string onErr;  // what the program says besides, on standard error
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonDocument : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonDocument, IsTheOnlyOutputAndTellsHowTheCommandEnded) {
    const JsonCase& c = GetParam();
    LoadCliWorld(c.scenario);
    CliRun run = RunCli(c.words);
    EXPECT_EQ(run.code, c.code) << run.err;
    Words values = c.values;
    values.push_back("exit_code=" + std::to_string(c.code));
    EXPECT_EQ(CheckDocument(run.out, values), "");
    EXPECT_NE(run.err.find(c.onErr), std::string::npos) << run.err;
}

const JsonCase kJsonCases[] = {
    // The list checks each target drive (nothing that changes it) for an inventory.
    {"ListChecksTheTarget",
     "default",
     {"list", "--json"},
     0,
     {"command=list", "message=null", "drives#=2", "drives.0.device=D:", "drives.0.vendor=ASTRAL",
      "drives.0.product=DVD-RW DR8S", "drives.0.revision=\"1.02\"", "drives.0.target=false",
      "drives.0.family=null", "drives.0.state=not-target", "drives.1.device=E:",
      "drives.1.vendor=VORN", "drives.1.product=KR-52T7Q-X", "drives.1.revision=D110",
      "drives.1.target=true", "drives.1.family=RT6", "drives.1.state=needs-update",
      "exit_meaning=updated and confirmed, or already current (--json tells which)"},
     "E:  1 : VORN    KR-52T7Q-X      D110  target"},
    {"ListCurrentByRevision",
     "up-to-date-revision",
     {"list", "--json"},
     0,
     {"drives#=1", "drives.0.revision=E105", "drives.0.family=null", "drives.0.state=current"},
     ""},
    {"ListNotOptical",
     "default",
     {"list", "C:", "--json"},
     2,
     {"drives#=0", "message.id=not-optical-drive", "message.text=C: is not an optical drive."},
     "Error: C: is not an optical drive."},
    {"ListCannotOpen",
     "open-denied",
     {"list", "--json"},
     77,
     {"drives#=1", "drives.0.state=unreachable", "drives.0.vendor=", "drives.0.target=false"},
     "Error Code 5"},
    {"CheckNeedsUpdate",
     "default",
     {"check", "--json"},
     3,
     {"command=check", "message.id=needs-update",
      "message.text=This drive needs the firmware update.", "drives#=1",
      "drives.0.device=E:", "drives.0.target=true", "drives.0.family=RT6",
      "drives.0.state=needs-update", "exit_meaning=check: the drive needs the update"},
     "This drive needs the firmware update."},
    {"CheckCurrentFamily",
     "up-to-date-family",
     {"check", "--json"},
     0,
     {"message.id=up-to-date", "drives.0.family=RT5", "drives.0.state=current"},
     ""},
    {"CheckOtherFamily",
     "other-family",
     {"check", "--json"},
     4,
     {"message.id=no-change-needed", "drives.0.family=RT4", "drives.0.state=other-family"},
     ""},
    {"CheckNotTarget",
     "default",
     {"check", "D:", "--json"},
     2,
     {"message.id=not-target-drive", "drives#=1", "drives.0.target=false",
      "drives.0.state=not-target", "drives.0.family=null"},
     ""},
    {"CheckNoTarget",
     "no-drives",
     {"check", "--json"},
     2,
     {"message.id=no-target-drive", "message.text=There is no target drive.", "drives#=0"},
     ""},
    {"CheckIdentificationUnread",
     "read-buffer-fails",
     {"check", "--json"},
     11,
     {"message.id=failure-identify", "drives.0.family=null", "drives.0.state=unreachable",
      "exit_meaning=Updating Failure #1."},
     ""},
    {"CheckCannotOpen",
     "open-denied",
     {"check", "D:", "--json"},
     77,
     {"message.id=drive-unreachable", "drives#=1",
      "drives.0.device=D:", "drives.0.state=unreachable"},
     "Error: D: could not be reached."},
    {"UpdateFlashes",
     "default",
     {"update", "--yes", "--json"},
     0,
     {"command=update", "result=updated", "failure=null", "message.id=updated",
      std::string("message.text=") + MessageText(kMessageUpdated), "drives#=1",
      "drives.0.family=RT6", "drives.0.state=current", "firmware_before=D110",
      "firmware_after=E201"},
     "Sending the firmware: 128/128 chunks"},
    {"UpdateAlreadyCurrent",
     "up-to-date-family",
     {"update", "--yes", "--json"},
     0,
     {"result=current", "failure=null", "drives.0.state=current", "firmware_before=null",
      "firmware_after=null"},
     ""},
    {"UpdateOtherFamily",
     "other-family",
     {"update", "--json", "-y"},
     4,
     {"result=no-change", "failure=null", "drives.0.state=other-family"},
     ""},
    {"UpdatePrepareFails",
     "prepare-fails",
     {"update", "--yes", "--json"},
     13,
     {"result=failed", "failure=3", "message.id=failure-prepare", "drives.0.state=needs-update",
      "firmware_before=null", "firmware_after=null"},
     "Error: Updating Failure #3."},
    {"UpdateLostWhileWriting",
     "never-resets",
     {"update", "--yes", "--json"},
     16,
     {"result=failed", "failure=6", "drives.0.state=unreachable"},
     ""},
    {"UpdateComesBackOld",
     "keeps-old-firmware",
     {"update", "--yes", "--json"},
     17,
     {"result=failed", "failure=7", "drives.0.family=RT6", "drives.0.state=needs-update",
      "firmware_before=D110", "firmware_after=D110"},
     ""},
    {"UpdateNotTarget",
     "default",
     {"update", "D:", "--yes", "--json"},
     2,
     {"result=refused", "failure=null", "drives.0.state=not-target"},
     ""},
    // Asked about only once read: the drive needs the update.
    {"UpdateWithoutTerminalOrYes",
     "default",
     {"update", "--json"},
     1,
     {"result=refused", "message.id=no-terminal", "drives#=1", "drives.0.state=needs-update"},
     "Error: No terminal to ask"},
    {"UsageError",
     "default",
     {"check", "--json", "D:", "E:"},
     1,
     {"command=check", "message.id=bad-command-line", "message.text=one DEVICE at most: 'E:'",
      "drives#=0",
      "exit_meaning=bad command line, an update not confirmed by the user, or more than one "
      "target drive (name one)"},
     "Try 'kr52t7q-fw --help'."},
    {"UsageErrorWithoutCommand",
     "default",
     {"flash", "--json"},
     1,
     {"command=null", "message.id=bad-command-line"},
     "unknown command 'flash'"},
};

INSTANTIATE_TEST_SUITE_P(Cli, JsonDocument, ::testing::ValuesIn(kJsonCases),
                         [](const ::testing::TestParamInfo<JsonCase>& info) {
                             return std::string(info.param.name);
                         });

// Refusals that the drive list does not decide: the right to send firmware and a
// question answered no come after the drive was read (its state is known); another
// copy and the log come before anything is read.
TEST(JsonDocument, RefusalsTellWhatWasReadBeforeThem) {
    LoadCliWorld("default");
    fake::Sys().mayWriteFirmware = false;
    CliRun run = RunCli({"update", "--yes", "--json"});
    EXPECT_EQ(CheckDocument(run.out, {"exit_code=77", "result=refused", "failure=null",
                                      "message.id=no-firmware-right", "drives.0.target=true",
                                      "drives.0.family=RT6", "drives.0.state=needs-update",
                                      "firmware_before=null", "firmware_after=null"}),
              "");

    LoadCliWorld("default");
    fake::Sys().inputTerminal = true;
    fake::Sys().typed = {"n"};
    run = RunCli({"update", "--json"});
    EXPECT_EQ(CheckDocument(run.out, {"exit_code=1", "result=refused", "message.id=not-confirmed",
                                      "drives.0.state=needs-update"}),
              "");
    // The question goes to standard error with everything else.
    EXPECT_NE(run.err.find("Update the firmware of E:"), std::string::npos) << run.err;

    LoadCliWorld("default");
    fake::Sys().lockTaken = true;
    run = RunCli({"check", "--json"});
    EXPECT_EQ(CheckDocument(run.out, {"exit_code=75", "message.id=another-copy", "drives#=0"}), "");

    LoadCliWorld("default");
    run = RunCli({"check", "--json", "--log", "/nonexistent-folder/x.log"});
    EXPECT_EQ(CheckDocument(run.out, {"exit_code=73", "message.id=log-not-writable", "drives#=0"}),
              "");
}

// A drive's name is whatever bytes its firmware returns: quotes, backslashes, control
// bytes and bytes of 80h and above are escaped, never copied into the document, so it
// stays valid JSON and valid UTF-8 and the bytes can be read back (as Latin-1).
TEST(JsonDocument, EscapesEveryByteOfADrivesNameThatIsNotPrintable) {
    sim::DriveSpec odd = sim::TargetDrive('E');
    odd.vendor = "VORN";
    odd.product = std::string("KR-52T7Q-X \"\\") + "\x1b\x7f";
    odd.revision = "\xe9\x01\xff";
    LoadCliWorld(Drives({odd}));
    CliRun run = RunCli({"list", "--json"});
    EXPECT_EQ(run.code, 2) << run.err;  // no longer the target's name
    EXPECT_EQ(
        CheckDocument(run.out, {"drives#=1", "drives.0.target=false", "drives.0.state=not-target"}),
        "");
    EXPECT_NE(run.out.find("\"product\":\"KR-52T7Q-X \\\"\\\\\\u001B\\u007F\""), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"revision\":\"\\u00E9\\u0001\\u00FF\""), std::string::npos) << run.out;

    // The same bytes in a target's name (after its 21 characters), with a check.
    sim::DriveSpec target = sim::TargetDrive('E');
    target.product = std::string("KR-52T7Q-X   ") + "\"\\\xc3";
    target.revision = "\x80\"\\\n";
    LoadCliWorld(Drives({target}));
    run = RunCli({"check", "--json"});
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(CheckDocument(run.out, {"drives.0.target=true", "drives.0.state=needs-update",
                                      "drives.0.product=KR-52T7Q-X   \"\\\u00c3",
                                      "drives.0.revision=\u0080\"\\\n"}),
              "");
}

// Every byte value, written by the writer alone and read back.
TEST(JsonWriter, WritesEveryByteAsPrintableAsciiThatReadsBackAsThatByte) {
    char bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = (char)i;
    char text[2048];
    JsonWriter json;
    JsonStart(&json, text, sizeof(text));
    JsonBeginObject(&json, nullptr);
    JsonBytes(&json, "all", bytes, sizeof(bytes));
    JsonEndObject(&json);
    ASSERT_FALSE(json.overflow);
    std::string out(text, json.length);
    for (unsigned char c : out) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << out;
    // Read back: \", \\ and \u00XX, as a JSON reader does.
    std::string value = out.substr(8, out.size() - 10);  // {"all":"...."}
    std::string back;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            back += value[i];
        } else if (value[i + 1] == 'u') {
            ASSERT_EQ(value.substr(i + 2, 2), "00") << value.substr(i);
            back += (char)std::stoi(value.substr(i + 4, 2), nullptr, 16);
            i += 5;
        } else {
            back += value[++i];
        }
    }
    EXPECT_EQ(back, std::string(bytes, sizeof(bytes)));

    // A document that does not fit says so, and never ends past its buffer.
    char small[16];
    JsonStart(&json, small, sizeof(small));
    JsonBeginObject(&json, nullptr);
    JsonBytes(&json, "all", bytes, sizeof(bytes));
    EXPECT_TRUE(json.overflow);
    EXPECT_LT(json.length, sizeof(small));
}

}  // namespace
