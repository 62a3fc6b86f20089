/*
 * Plays one attempt against simulated drives without faults, finds places in its trace by the text
 * of the lines, and turns each into the trace length at which a fault can be armed in a later run.
 * Reference holds the fault-free trace, a site's locator searches it, InjectionPoint backs up to
 * the end of the event before, and RunAttempt fires an arm at that length, where Inject can be
 * called. The first use of Reference plays a whole attempt in a newly loaded world, so look up
 * injection points and time-outs before starting a run, not from inside an arm.
 */
#include "tests/support/fault_matrix.h"

#include <stdexcept>

#include "app/dialog.h"
#include "drive/drive.h"
#include "tests/support/headless/headless.h"
#include "tests/support/test_support.h"

namespace matrix {

// Must list the drives of MatrixWorld. The header's extern declaration gives this const array
// external linkage; without it the array would be private to this file.
const char kDriveLetters[4] = {'C', 'D', 'E', 'F'};

sim::Scenario MatrixWorld() {
    sim::DriveSpec target = Target(kTarget);
    // Keeps all five tray tries in the trace. With fewer, PollAfter would count on into the polls
    // after the commit and place "tray try 5" there without an error.
    target.reportsTrayOpen = false;
    // After its reset it answers one identification block read with NOT READY, so the
    // confirmation of the new firmware takes its longest road.
    target.startupReads = 1;
    // Its write done, it reports the whole image written for a second before it resets,
    // so that a lost reset report can be told from a drive that stopped writing.
    target.wholeImageMs = 1000;
    return World({Disk('C'), Ordinary('D'), target, Ordinary('F')});
}

// --- finding the sites in the fault-free run ---

bool IsCommand(const std::string& line) {
    return line.rfind("cmd ", 0) == 0;
}
bool IsNotification(const std::string& line) {
    return line.rfind("mcn ", 0) == 0;
}

namespace {

// The CDB text is matched as a prefix, since nothing after it is compared: an opcode alone accepts
// every command with that opcode, and more bytes narrow the match.
bool CommandTo(const std::string& line, char letter, const std::string& cdbPrefix) {
    std::string head = std::string(" ") + letter + " cdb=" + cdbPrefix;
    return IsCommand(line) && line.find(head) != std::string::npos;
}

const std::string kTur = CdbHex({SCSI_OP_TEST_UNIT_READY}, 12);
// The two INQUIRY commands differ only in the allocation length, the fifth byte, so both prefixes
// must reach that far to be told apart.
const std::string kNamingInquiry = CdbHex({SCSI_OP_INQUIRY, 0, 0, 0, INQUIRY_NAMING_LENGTH});
const std::string kInquiry = CdbHex({SCSI_OP_INQUIRY, 0, 0, 0, INQUIRY_LENGTH});
// Opcode only, so every READ BUFFER counts: the identification read is number 1 and the
// confirmation reads are 2 and 3.
const std::string kReadBuffer = CdbHex({SCSI_OP_READ_BUFFER});
const std::string kTrayOpenCdb = CdbHex({SCSI_OP_START_STOP_UNIT, 0, 0, 0, kTrayOpen});
const std::string kTrayCloseCdb = CdbHex({SCSI_OP_START_STOP_UNIT, 0, 0, 0, kTrayClose});
// Prepare, data and commit are all WRITE BUFFER; the mode in the second byte tells them apart.
const std::string kPrepare = CdbHex({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_PREPARE});
const std::string kChunk = CdbHex({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_DATA});
const std::string kCommit = CdbHex({SCSI_OP_WRITE_BUFFER, BUFFER_MODE_COMMIT});

using Locator = std::function<size_t(const Trace&)>;

// Index of the n-th line (from 1) at or after `from` that `match` accepts.
size_t Nth(const Trace& t, const std::function<bool(const std::string&)>& match, int n,
           size_t from = 0) {
    for (size_t i = from; i < t.size(); ++i) {
        if (match(t[i]) && --n == 0)
            return i;
    }
    // Throwing makes a changed command sequence show up at once, instead of a fault going in at
    // some arbitrary line.
    throw std::runtime_error("site not found in the fault-free run");
}

// The locator outlives this call, so it copies its arguments. The inner lambda may use references
// because Nth is done with it before returning.
Locator Command(char letter, std::string cdbPrefix, int n = 1) {
    return [=](const Trace& t) {
        return Nth(
            t, [&](const std::string& l) { return CommandTo(l, letter, cdbPrefix); }, n);
    };
}

// The n-th TEST UNIT READY after the first line that `anchor` accepts.
Locator PollAfter(std::function<bool(const std::string&)> anchor, int n) {
    return [=](const Trace& t) {
        // Counting starts one line past the anchor. The reset anchor is itself a TEST UNIT READY
        // and would otherwise be taken for poll 1 after the reset.
        size_t start = Nth(t, anchor, 1) + 1;
        return Nth(
            t, [](const std::string& l) { return CommandTo(l, kTarget, kTur); }, n, start);
    };
}

// The whole line is compared, so "mcn E 1" finds the switch off and "mcn E 0" the switch on.
Locator Notification(int value) {
    std::string line = std::string("mcn ") + kTarget + " " + std::to_string(value);
    return [=](const Trace& t) {
        return Nth(
            t, [&](const std::string& l) { return l == line; }, 1);
    };
}

std::vector<Site> MakeSites() {
    auto trayOpen = [](const std::string& l) { return CommandTo(l, kTarget, kTrayOpenCdb); };
    auto commit = [](const std::string& l) { return CommandTo(l, kTarget, kCommit); };
    // The reset report is an ordinary poll whose answer carries this sense, so the command and the
    // sense text must both be on the line.
    const std::string resetSense = "sense=" + SenseHex(SENSE_CODE(DRIVE_RESET));
    auto reset = [resetSense](const std::string& l) {
        return CommandTo(l, kTarget, kTur) && l.find(resetSense) != std::string::npos;
    };
    std::vector<Site> sites = {
        {"list: naming inquiry of the target", "NamingTarget", kTarget,
         Command(kTarget, kNamingInquiry)},
        {"list: naming inquiry of the next drive", "NamingNextDrive", 'F',
         Command('F', kNamingInquiry)},
        {"qualification inquiry", "QualificationInquiry", kTarget, Command(kTarget, kInquiry)},
        {"identification block read", "IdentificationBlockRead", kTarget,
         Command(kTarget, kReadBuffer)},
        {"notification off", "NotificationOff", kTarget, Notification(1), true},
        {"tray open", "TrayOpen", kTarget, Command(kTarget, kTrayOpenCdb)},
    };
    // Site keeps bare pointers, so the names are literals; text put together from k in the loop
    // would be gone once the loop moved on.
    static const char* const kTries[] = {"tray try 1", "tray try 2", "tray try 3", "tray try 4",
                                         "tray try 5"};
    static const char* const kTryIds[] = {"TrayTryOne", "TrayTryTwo", "TrayTryThree", "TrayTryFour",
                                          "TrayTryFive"};
    for (int k = 1; k <= 5; ++k)
        sites.push_back({kTries[k - 1], kTryIds[k - 1], kTarget, PollAfter(trayOpen, k)});
    // The numbers count from the start of the trace: the confirmation inquiry is 2 because the
    // qualification inquiry was 1, and read 2 is the one that startupReads = 1 turns into NOT
    // READY.
    std::vector<Site> rest = {
        {"prepare", "Prepare", kTarget, Command(kTarget, kPrepare)},
        {"transfer 1", "TransferOne", kTarget, Command(kTarget, kChunk, 1)},
        {"transfer 17", "TransferSeventeen", kTarget, Command(kTarget, kChunk, 17)},
        {"transfer 128", "TransferOneHundredTwentyEight", kTarget, Command(kTarget, kChunk, 128)},
        {"commit", "Commit", kTarget, Command(kTarget, kCommit)},
        {"progress poll", "ProgressPoll", kTarget, PollAfter(commit, 2)},
        {"reset report", "ResetReport", kTarget,
         [reset](const Trace& t) { return Nth(t, reset, 1); }},
        {"poll 1 after reset", "PollOneAfterReset", kTarget, PollAfter(reset, 1)},
        {"poll 2 after reset", "PollTwoAfterReset", kTarget, PollAfter(reset, 2)},
        {"tray close", "TrayClose", kTarget, Command(kTarget, kTrayCloseCdb)},
        {"confirmation inquiry", "ConfirmationInquiry", kTarget, Command(kTarget, kInquiry, 2)},
        {"confirmation read, not ready", "ConfirmationReadNotReady", kTarget,
         Command(kTarget, kReadBuffer, 2)},
        {"confirmation read", "ConfirmationRead", kTarget, Command(kTarget, kReadBuffer, 3)},
        {"notification on", "NotificationOn", kTarget, Notification(0), true},
    };
    sites.insert(sites.end(), rest.begin(), rest.end());
    return sites;
}

}  // namespace

const std::vector<Site>& Sites() {
    // Built on the first call. MakeSites copies the CDB strings above, so that call must come
    // after this file's static initialization.
    static const std::vector<Site> sites = MakeSites();
    return sites;
}

// --- running an attempt with faults ---

void Inject(Kind kind, const Site& site, uint32_t timeoutSeconds, int opcode, int mode) {
    sim::Fault fault;
    fault.nth = 1;  // the next matching call: the site's own
    fault.opcode = opcode;
    fault.mode = mode;
    fault.notification = site.notification;
    // A refused open and a missing drive are set on the drive itself, so opcode, mode and nth have
    // no effect for them; the other kinds queue a fault for one call.
    switch (kind) {
        case kCheckCondition:
            fault.action = sim::FaultAction::CheckCondition;
            fault.senseKey = SENSE_INTERNAL_FAILURE_KEY;
            fault.asc = SENSE_INTERNAL_FAILURE_ASC;
            fault.ascq = SENSE_INTERNAL_FAILURE_ASCQ;
            sim::AddFault(site.letter, fault);
            break;
        case kRefused:
        case kAnswerLost:
            fault.action =
                kind == kRefused ? sim::FaultAction::ControlFails : sim::FaultAction::AnswerLost;
            // The same error for both kinds: the code alone does not tell whether the drive
            // carried the command out.
            fault.error = SYS_ERROR_GEN_FAILURE;
            sim::AddFault(site.letter, fault);
            break;
        case kCannotOpen:
            sim::SetOpenRefused(site.letter, SYS_ERROR_ACCESS_DENIED);
            break;
        case kGone:
            sim::SetPresent(site.letter, false);
            break;
        case kBusy:
        case kTaskSetFull:
        case kReservationConflict:
        case kNoSense:
        // Indexing by kind works because the header's static_assert keeps kKinds in the order of
        // Kind.
        case kDescriptorSense: {
            // The drive answers the site's command without running it.
            fault.action = kKinds[kind].answer;
            fault.senseKey = SENSE_INTERNAL_FAILURE_KEY;  // for descriptor sense: as above
            fault.asc = SENSE_INTERNAL_FAILURE_ASC;
            fault.ascq = SENSE_INTERNAL_FAILURE_ASCQ;
            sim::AddFault(site.letter, fault);
            break;
        }
        case kSlow:
            // As slow as the command may be without running out of its time-out;
            // the notification call has none of its own.
            fault.action = sim::FaultAction::Slow;
            // 900 ms for each second is 90% of the time-out: 30 s gives 27000 ms.
            fault.extraMs = site.notification ? 30000 : timeoutSeconds * 900;
            sim::AddFault(site.letter, fault);
            break;
        case kKindCount:
            break;
    }
}

RunResult RunAttempt(std::vector<Arm> arms) {
    RunResult run;
    LoadWorld(MatrixWorld());
    std::vector<bool> armed(arms.size(), false);
    RunawayGuard guard;
    sim::SetTraceObserver([&](const std::string& line) {
        for (size_t i = 0; i < arms.size(); ++i) {
            // An arm that has fired is not offered further lines. One line may fire several arms,
            // in the order given.
            if (!armed[i] && arms[i].at(line)) {
                // Set before act runs, so a trace line written by act itself cannot fire the same
                // arm again.
                armed[i] = true;
                arms[i].act();
            }
        }
        // Checked on each trace line, so an attempt that keeps sending commands without end is
        // stopped.
        guard.Check();
    });
    Shell().onBox = [&](const headless::Box& box) {
        // ShellDeviceFailure shows device errors under the caption ERROR; these are passed over.
        // If several other boxes appear, the last one sets boxAt.
        if (box.caption != "ERROR")
            run.boxAt = sim::Trace().size();
    };
    try {
        OpenAndStartOnFirstTarget();
    } catch (const std::exception& e) {
        // A run that threw still returns its trace and boxes up to that point.
        run.error = e.what();
    }
    // The observer refers to locals of this function, so it must be removed before they go.
    sim::SetTraceObserver(nullptr);
    run.trace = sim::Trace();
    run.ownBoxes = OwnBoxes();
    return run;
}

RunResult RunAttempt(size_t armAt, const std::function<void()>& arm) {
    // Equality picks a single point: armAt = 41 fires when the line with index 40 has been
    // written.
    return RunAttempt(
        {{[armAt](const std::string&) { return sim::Trace().size() == armAt; }, arm}});
}

// The fault-free run that the sites are found in: once per process.
const RunResult& Reference() {
    // The arm does nothing, so the trace is the same whether or not it fires.
    static const RunResult reference = RunAttempt(0, [] {});
    return reference;
}

size_t InjectionPoint(const Site& site) {
    const Trace& reference = Reference().trace;
    size_t previous = site.locate(reference);
    // Skips back over lines that are no events, such as an open. With a command at index 40, an
    // open at 41 and the site at 42, the result is 41, the trace length just after the command.
    // With no earlier event it is 0.
    while (previous > 0 && !IsCommand(reference[previous - 1]) &&
           !IsNotification(reference[previous - 1])) {
        --previous;
    }
    return previous;
}

uint32_t SiteTimeout(const Site& site) {
    const std::string& line = Reference().trace[site.locate(Reference().trace)];
    size_t t = line.find("timeout=");
    // 8 is the length of "timeout="; stoul stops at the first character that is not a digit.
    return t == std::string::npos ? 0 : (uint32_t)std::stoul(line.substr(t + 8));
}

}  // namespace matrix
