// The inspector's reasoning on readings made up here: what two readings agree on, the wait-for cycles,
// and how a reading is written out.
#include "Json.h"
#include "inspector/Inspector.h"
#include "inspector/ProcText.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

namespace {

using inspector::Chopstick;
using inspector::Reading;
using inspector::Thread;

// Thread ids are pid + n, so they are distinct within one copy: Philosopher(4242, 3) has thread id
// 4245. The final true is the flag the tests read as alive.
Thread Philosopher(pid_t pid, int n) {
    return Thread{pid, pid + n, "Filozof " + std::to_string(n), "Project1", true};
}

// Every philosopher of process `pid` holds his left chopstick and waits for his right one.
Reading Deadlocked(pid_t pid) {
    Reading reading;
    // Set only so that the reading has a directory; no file is read from it.
    reading.directory = "/run/user/1000/kernel-semaphores";
    for (int n = 1; n <= 5; ++n) {
        Chopstick c;
        c.name = "Paleczka" + std::to_string(n);
        c.inUse = true;
        c.maximum = 1;
        // Chopstick n is held by philosopher n % 5 + 1 and waited for by philosopher n. So 1 waits
        // on Paleczka1, held by 2; 2 waits on Paleczka2, held by 3; and 5 waits on Paleczka5, held
        // by 5 % 5 + 1 = 1, which closes the ring.
        c.holder = Philosopher(pid, n % 5 + 1);
        // Each chopstick has a single handle, that of the process itself.
        c.handles = {{pid, "Project1"}};
        c.waiting = {Philosopher(pid, n)};
        reading.chopsticks.push_back(c);
    }
    // Every reading made here already carries its one cycle. A test that changes the chopsticks
    // and needs fresh cycles calls FindCycles again.
    inspector::FindCycles(reading);
    return reading;
}

// One row of the Agreed table: the edits made to the first and to the second reading, and the
// number of cycles the agreed reading must report.
struct Change {
    std::string name;
    std::function<void(Reading&)> onFirst, onSecond;
    std::size_t cycles;
};

// Found by argument-dependent lookup, so gtest names a row by its name instead of printing its
// bytes.
void PrintTo(const Change& change, std::ostream* out) {
    *out << change.name;
}

const auto Nothing = [](Reading&) {};
// Removes philosopher 1's wait on Paleczka1, the link from 1 to 2 of the ring.
const auto Philosopher1Awake = [](Reading& r) { r.chopsticks[0].waiting.clear(); };

class AgreedTest : public ::testing::TestWithParam<Change> {};

TEST_P(AgreedTest, ReportsACycleOnlyWhenBothReadingsShowIt) {
    // Both readings start as the same deadlock. Each row edits them, and only the agreed reading
    // is judged.
    Reading first = Deadlocked(4242), second = Deadlocked(4242);
    GetParam().onFirst(first);
    GetParam().onSecond(second);
    const Reading agreed = inspector::Agreed(first, second);
    EXPECT_EQ(agreed.cycles.size(), GetParam().cycles);
    // For these readings, where nothing is unreadable, an agreed cycle must give status 2 and no
    // cycle must give 0.
    EXPECT_EQ(inspector::ExitStatus(agreed), GetParam().cycles ? 2 : 0);
}

// A cycle survives only when both readings show all of its links. A wait seen in one reading
// alone, or a holder that differs, breaks it. Closing Paleczka5's handles changes no wait and no
// holder, so the cycle stays.
INSTANTIATE_TEST_SUITE_P(
    Tables, AgreedTest,
    ::testing::Values(Change{"SameReadings", Nothing, Nothing, 1},
                      Change{"WaiterWokeDuringTheReading", Nothing, Philosopher1Awake, 0},
                      Change{"WaiterSeenOnlyInTheSecond", Philosopher1Awake, Nothing, 0},
                      Change{"HolderChanged", Nothing,
                             [](Reading& r) { r.chopsticks[2].holder = Philosopher(4242, 3); }, 0},
                      Change{"HandleClosedInBetween", Nothing,
                             [](Reading& r) { r.chopsticks[4].handles.clear(); }, 1}),
    [](const auto& info) { return info.param.name; });

TEST(AgreedTest, HolderThatChangedIsShownAsUnknown) {
    Reading first = Deadlocked(4242), second = Deadlocked(4242);
    // Paleczka3 is held by philosopher 4 in the first reading and by philosopher 3 in the second.
    second.chopsticks[2].holder = Philosopher(4242, 3);
    const Reading agreed = inspector::Agreed(first, second);
    // Neither holder is kept, and holderKnown is false. The text says that the holder changed
    // rather than naming either thread.
    EXPECT_FALSE(agreed.chopsticks[2].holder);
    EXPECT_FALSE(agreed.chopsticks[2].holderKnown);
    EXPECT_NE(inspector::FormatText(agreed).find("Paleczka3: wzięta; kto ją trzyma, zmieniło się"),
              std::string::npos);
}

TEST(FindCyclesTest, FollowsTheCycleAcrossCopiesFromItsSmallestThread) {
    Reading reading = Deadlocked(500);
    // Philosophers 1 and 2 are another copy's, with smaller pids.
    for (Chopstick& c : reading.chopsticks) {
        // Philosophers 2 and 4 are rewritten wherever they appear: as holders of Paleczka1 and
        // Paleczka3, and as waiters on Paleczka2 and Paleczka4. Their new thread ids are 302 and
        // 304 under pid 300.
        for (Thread* t : {&*c.holder, &c.waiting[0]})
            if (t->name == "Filozof 2" || t->name == "Filozof 4")
                *t = Thread{300, 300 + (t->name.back() - '0'), t->name, "Project1", true};
    }
    inspector::FindCycles(reading);
    ASSERT_EQ(reading.cycles.size(), 1u);
    std::string steps;
    // Each step is written as name@pid>the chopstick it waits on.
    for (const auto& step : reading.cycles[0])
        steps += step.thread.name + "@" + std::to_string(step.thread.pid) + ">" + step.waitsFor + " ";
    // The listing starts at pid 300, thread 302, the smallest pair of the five. It then follows
    // each wait to the holder: 2 waits on Paleczka2 held by 3, and so round to 1.
    EXPECT_EQ(steps, "Filozof 2@300>Paleczka2 Filozof 3@500>Paleczka3 Filozof 4@300>Paleczka4 "
                     "Filozof 5@500>Paleczka5 Filozof 1@500>Paleczka1 ");
}

TEST(FindCyclesTest, HolderThatEndedClosesNoCycle) {
    Reading reading = Deadlocked(4242);
    // Paleczka4's holder is philosopher 5. Marking him as ended must break the ring although he is
    // still recorded as the holder.
    reading.chopsticks[3].holder->alive = false;
    inspector::FindCycles(reading);
    EXPECT_TRUE(reading.cycles.empty());
}

TEST(FindCyclesTest, ChainEndingAtAnEaterIsNoCycle) {
    Reading reading = Deadlocked(4242);
    reading.chopsticks[4].waiting.clear(); // philosopher 5 eats
    // The chain from philosopher 1 now ends at philosopher 5, who waits for nothing.
    inspector::FindCycles(reading);
    EXPECT_TRUE(reading.cycles.empty());
    // With the reading complete and no cycle, the text must say plainly that there is no deadlock.
    EXPECT_NE(inspector::FormatText(reading).find("Zakleszczenia nie ma."), std::string::npos);
}

TEST(ExitStatusTest, UnreadableWaitsWithoutACycleAreNoAnswer) {
    Reading reading = Deadlocked(4242);
    // Breaking the ring leaves the answer to hang on the unreadable wait alone.
    reading.chopsticks[0].waiting.clear();
    reading.unreadable.push_back({4242, "Project1", inspector::Unreadable::What::Syscall, EACCES, {}});
    inspector::FindCycles(reading);
    // Status 1 means no answer: no cycle was found, but a wait could not be read.
    EXPECT_EQ(inspector::ExitStatus(reading), 1);
    const std::string text = inspector::FormatText(reading);
    EXPECT_NE(text.find("Project1 (pid 4242): /proc/4242/task/*/syscall: brak uprawnień"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Nie wiadomo, czy jest zakleszczenie"), std::string::npos) << text;
    // The JSON is parsed rather than searched as text, so the types of its values are checked too.
    const auto json = Json::Parse(inspector::FormatJson(reading));
    ASSERT_TRUE(json);
    EXPECT_FALSE((*json)["complete"].boolean);
    // deadlock must be null, not false, because the missing wait leaves the answer open.
    EXPECT_TRUE((*json)["deadlock"].IsNull());
    ASSERT_EQ((*json)["unreadable"].items.size(), 1u);
    EXPECT_EQ((*json)["unreadable"].items[0]["pid"].Int(), 4242);
    EXPECT_EQ((*json)["unreadable"].items[0]["what"].text, "syscall");
    EXPECT_EQ((*json)["unreadable"].items[0]["reason"].text, "brak uprawnień");
}

// Two copies deadlocked each on its own: both cycles, in the text and in the document.
TEST(FormatJsonTest, ReportsEveryCycle) {
    Reading reading = Deadlocked(4242);
    const Reading other = Deadlocked(5252);
    for (std::size_t i = 0; i < reading.chopsticks.size(); ++i) {
        // The second copy's philosophers wait on chopsticks of their own names in another directory;
        // here they are simply a second set of threads on the same names.
        reading.chopsticks[i].waiting.push_back(other.chopsticks[i].waiting[0]);
    }
    // Both cycles are placed in the reading by hand, without FindCycles, so only the formatting is
    // under test.
    reading.cycles.push_back(other.cycles[0]);
    const auto json = Json::Parse(inspector::FormatJson(reading));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["cycles"].items.size(), 2u);
    const std::string text = inspector::FormatText(reading);
    // find and rfind differ only when the word occurs at least twice, once for each cycle.
    EXPECT_NE(text.find("ZAKLESZCZENIE"), text.rfind("ZAKLESZCZENIE")) << text;
}

TEST(FormatTest, WaitForLinesNameTheThreadOnBothSides) {
    Reading reading = Deadlocked(4242);
    // Holder and waiter share a name and a pid and differ only in thread id. The line must
    // therefore give the id and pid of each side.
    reading.chopsticks[0].holder = Thread{4242, 7001, "Filozof 2", "Project1", true};
    reading.chopsticks[0].waiting = {Thread{4242, 7002, "Filozof 2", "Project1", true}};
    const std::string text = inspector::FormatText(reading);
    EXPECT_NE(text.find("Filozof 2 (wątek 7002, pid 4242) czeka na Paleczka1, którą trzyma Filozof 2 (wątek "
                        "7001, pid 4242)"),
              std::string::npos)
        << text;
}

TEST(FormatJsonTest, HasTheDocumentedShape) {
    Reading reading = Deadlocked(4242);
    // Paleczka2's holder is marked as ended and loses its name. The test expects null for both
    // thread and program, although only the name was cleared.
    reading.chopsticks[1].holder->alive = false;
    reading.chopsticks[1].holder->name.clear();
    inspector::FindCycles(reading);
    // The dead holder breaks the ring. The cycle of an untouched deadlock is put back so that the
    // deadlock object can still be checked.
    reading.cycles = Deadlocked(4242).cycles;
    const auto json = Json::Parse(inspector::FormatJson(reading));
    ASSERT_TRUE(json);
    // Keys are compared as ordered lists, because Json keeps members in document order. The tests
    // thus fix the order of the fields, not only their presence.
    EXPECT_EQ(json->Keys(),
              (std::vector<std::string>{"chopsticks", "deadlock", "cycles", "complete", "unreadable"}));
    EXPECT_TRUE((*json)["complete"].boolean);
    EXPECT_EQ((*json)["cycles"].items.size(), 1u);
    const Json& first = (*json)["chopsticks"].items.at(0);
    EXPECT_EQ(first.Keys(), (std::vector<std::string>{"name", "count", "max", "passing", "damage", "holder",
                                                      "taken_from", "handles", "waiting"}));
    EXPECT_EQ(first["holder"].Keys(),
              (std::vector<std::string>{"pid", "tid", "thread", "program", "stopped"}));
    // The first chopstick's holder is philosopher 1 % 5 + 1 = 2.
    EXPECT_EQ(first["holder"]["thread"].text, "Filozof 2");
    EXPECT_EQ(first["handles"].items.at(0).Keys(), (std::vector<std::string>{"pid", "program"}));
    EXPECT_EQ(first["waiting"].items.at(0).Keys(),
              (std::vector<std::string>{"pid", "tid", "thread", "program", "stopped"}));
    const Json& gone = (*json)["chopsticks"].items.at(1)["holder"];
    EXPECT_TRUE(gone["thread"].IsNull());
    EXPECT_TRUE(gone["program"].IsNull());
    const Json& step = (*json)["deadlock"]["cycle"].items.at(0);
    // Steps carry waits_for and have no program key, unlike the holder and waiting entries.
    EXPECT_EQ(step.Keys(), (std::vector<std::string>{"pid", "tid", "thread", "stopped", "waits_for"}));
    EXPECT_EQ(step["waits_for"].text, "Paleczka1");
    EXPECT_EQ((*json)["deadlock"]["cycle"].items.size(), 5u);
}

// Thread and program names are whatever other programs chose.
TEST(FormatTest, ForeignNamesCannotBreakTheOutput) {
    Reading reading = Deadlocked(4242);
    // The name holds a quote, a backslash, an escape sequence and a lone 0xff byte, which is not
    // valid UTF-8.
    reading.chopsticks[0].waiting[0].name = "a\"b\\c\x1b[2J\xff";
    const auto json = Json::Parse(inspector::FormatJson(reading));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["chopsticks"].items.at(0)["waiting"].items.at(0)["thread"].text,
              "a\"b\\c\x1b[2J\xef\xbf\xbd");
    const std::string text = inspector::FormatText(reading);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // In the text the escape character becomes '?', while quote and backslash are kept as they
    // are.
    EXPECT_NE(text.find("a\"b\\c?[2J\xef\xbf\xbd"), std::string::npos);
}

// Characters that turn the text around them (right-to-left override, isolates) or act as controls
// (C1, line separators) never reach the output raw: "Filozof 1" written backwards would read as 1.
TEST(FormatTest, ReorderingAndControlCharactersAreNeverPrintedRaw) {
    const std::vector<std::string> raw = {"\u202e", "\u2067", "\u200f", "\u061c", "\u2028", "\xc2\x9b"};
    Reading reading = Deadlocked(4242);
    std::string name = "F";
    // The name is F, then each character followed by an x.
    for (const std::string& c : raw)
        name += c + "x";
    reading.chopsticks[0].holder->program = name;
    reading.chopsticks[0].waiting[0].name = name;
    const std::string text = inspector::FormatText(reading);
    const std::string json = inspector::FormatJson(reading);
    for (const std::string& c : raw) {
        EXPECT_EQ(text.find(c), std::string::npos) << ::testing::PrintToString(c);
        EXPECT_EQ(json.find(c), std::string::npos) << ::testing::PrintToString(c);
    }
    // Each character must become a single '?' in the text.
    EXPECT_NE(text.find("F?x?x?x?x?x?x"), std::string::npos) << text;
    EXPECT_NE(json.find("\"F\\u202ex\\u2067x\\u200fx\\u061cx\\u2028x\\u009bx\""), std::string::npos) << json;
    EXPECT_TRUE(Json::Parse(json));
}

// A damaged chopstick is that chopstick's problem: the others are shown, the reading proves no absence of
// a deadlock.
TEST(FormatTest, ADamagedChopstickIsShownWithItsReasonAndTheOthersAsUsual) {
    Reading reading = Deadlocked(4242);
    // With the ring broken, the answer rests on the damaged chopstick, so the status must be 1
    // rather than 0.
    reading.chopsticks[0].waiting.clear();
    // Paleczka3 is replaced by a chopstick that exists but is damaged, with no holder, handles or
    // waiters.
    reading.chopsticks[2] = Chopstick{};
    reading.chopsticks[2].name = "Paleczka3";
    reading.chopsticks[2].exists = true;
    reading.chopsticks[2].damage = inspector::Damage{kernel::objects::Reason::NotASemaphore, 0};
    inspector::FindCycles(reading);
    EXPECT_EQ(inspector::ExitStatus(reading), 1);
    const std::string text = inspector::FormatText(reading);
    EXPECT_NE(text.find("Paleczka3: nie da się jej odczytać: to nie semafor programu"), std::string::npos)
        << text;
    // Paleczka2 is still shown with its holder, philosopher 2 % 5 + 1 = 3.
    EXPECT_NE(text.find("Paleczka2: trzyma ją Filozof 3"), std::string::npos) << text;
    EXPECT_NE(text.find("Nie wiadomo, czy jest zakleszczenie"), std::string::npos) << text;
    const auto json = Json::Parse(inspector::FormatJson(reading));
    ASSERT_TRUE(json);
    EXPECT_FALSE((*json)["complete"].boolean);
    EXPECT_EQ((*json)["chopsticks"].items.at(2)["damage"].text, "to nie semafor programu");
    EXPECT_TRUE((*json)["chopsticks"].items.at(1)["damage"].IsNull());
}

// The texts of /proc as the kernel writes them, captured.
struct ProcCase {
    std::string name;
    // Turning the result into text lets one string comparison check every row.
    std::function<std::string()> parse; // what the parser made of the text, written out
    std::string expected;
};

void PrintTo(const ProcCase& c, std::ostream* out) {
    *out << c.name;
}

// Writes each file as major:minor:inode=count, in the map's key order. For example, device fe:01
// is major 254, minor 1, and 00:1a is 0:26.
std::string Written(const std::map<inspector::proc::FileId, int>& locks) {
    std::string out;
    for (const auto& [file, holders] : locks)
        out += std::to_string(major(file.device)) + ":" + std::to_string(minor(file.device)) + ":" +
               std::to_string(file.inode) + "=" + std::to_string(holders) + " ";
    return out;
}

std::string Written(const std::optional<inspector::proc::TaskStat>& stat) {
    // Gives name|state|ending or name|state|running from the exiting flag, and none when there is
    // no stat.
    return stat ? stat->name + "|" + stat->state + (stat->exiting ? "|ending" : "|running") : "none";
}

class ProcTextTest : public ::testing::TestWithParam<ProcCase> {};

TEST_P(ProcTextTest, ReadsWhatTheKernelWrote) {
    EXPECT_EQ(GetParam().parse(), GetParam().expected);
}

using namespace inspector::proc;

INSTANTIATE_TEST_SUITE_P(
    Texts, ProcTextTest,
    ::testing::Values(
        ProcCase{"LocksCountOnlyTheHandlesSharedLocks",
                 [] {
                     // Only READ OFDLCK locks over the range 0 0 are counted. These are two on
                     // fe:01:4242, one of them on a line whose -> marks a request still waiting in
                     // the /proc/locks format, and one on 00:1a:78. The WRITE, POSIX and 1 1 lines
                     // add nothing.
                     return Written(HandleLocks("1: OFDLCK ADVISORY  READ -1 fe:01:4242 0 0\n"
                                                "1: -> OFDLCK ADVISORY  WRITE -1 fe:01:4242 0 0\n"
                                                "2: OFDLCK ADVISORY  READ -1 fe:01:4242 0 0\n"
                                                "3: OFDLCK ADVISORY  WRITE -1 fe:01:4243 0 0\n"
                                                "4: POSIX  ADVISORY  READ 812 fe:01:4244 0 0\n"
                                                "5: OFDLCK ADVISORY  READ -1 00:1a:77 1 1\n"
                                                "6: OFDLCK ADVISORY  READ -1 00:1a:78 0 0"));
                 },
                 "0:26:78=1 254:1:4242=2 "},
        ProcCase{"StatOfAThreadWhoseNameHoldsAParenthesis",
                 [] { return Written(TaskStatOf("4260 (Filozof ) (2) S 4242 4242 1 0 -1 4194560 0 0")); },
                 "Filozof ) (2|S|running"},
        // Flags 0x400104: PF_EXITING among others.
        ProcCase{"StatOfAThreadThatIsEnding",
                 [] { return Written(TaskStatOf("4261 (Filozof 3) R 4242 4242 1 0 -1 4194564 0 0")); },
                 "Filozof 3|R|ending"},
        ProcCase{"StatCutShort", [] { return TaskStatOf("4260 (Filozof 2)").has_value() ? "some" : "none"; },
                 "none"},
        ProcCase{
            "MapsOfFilesOnly",
            [] {
                // The anonymous 00:00 mapping is left out. Hex fields become decimal:
                // 0x7f0000000000 is 139637976727552 and the offset 0x1000 is 4096.
                std::string out;
                for (const Mapping& m : MappingsOf(
                         "7f0000000000-7f0000001000 rw-s 00000000 00:1a 4242   /run/user/1000/k s/Paleczka1\n"
                         "7f0000002000-7f0000003000 rw-p 00000000 00:00 0 \n"
                         "55aa00000000-55aa00010000 r-xp 00001000 fe:01 99 /usr/bin/table_copy"))
                    out += std::to_string(m.start) + "-" + std::to_string(m.end) + "@" +
                           std::to_string(m.offset) + ":" + std::to_string(m.file.inode) + " ";
                return out;
            },
            "139637976727552-139637976731648@0:4242 94188632801280-94188632866816@4096:99 "},
        ProcCase{"SyscallOfAFutexWait",
                 [] {
                     // The call number is read as decimal and the arguments as hexadecimal: 0x89
                     // gives 137.
                     const auto call = SyscallOf("202 0x7f00deadbee8 0x89 0x0 0x0 0x0 0x0 0x7ffd 0x7f00");
                     return call ? std::to_string(call->number) + " " + std::to_string(call->first) + " " +
                                       std::to_string(call->second)
                                 : "none";
                 },
                 "202 139641712656104 137"},
        ProcCase{"SyscallOfARunningThread", [] { return SyscallOf("running\n") ? "some" : "none"; }, "none"},
        ProcCase{"SyscallOfAThreadInNone", [] { return SyscallOf("-1 0x7ffd 0x7f00\n") ? "some" : "none"; },
                 "none"},
        ProcCase{"StatusUsers",
                 [] {
                     // Only the Uid line is used: its first field is the real user 1000, its
                     // second the effective user 0.
                     const auto users =
                         UsersOf("Name:\ttable_copy\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t0\n");
                     return users ? std::to_string(users->real) + " " + std::to_string(users->effective)
                                  : "none";
                 },
                 "1000 0"},
        ProcCase{"ProgramWithoutItsDirectory",
                 [] { return ProgramOf(std::string("/usr/bin/Project1\0--x\0", 22)); }, "Project1"}),
    [](const auto& info) { return info.param.name; });

} // namespace
