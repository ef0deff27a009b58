/*
 * Checks how raw kernel input records become typed events and how those events print. The tests
 * pack records byte by byte, write them into a pipe and let read_events take them from the other
 * end, so no device is needed. The same pipe provides the edge cases: a closed writer, a length
 * that is no whole number of records and a descriptor that cannot be read. The printing tests use
 * no pipe and compare exact text.
 */
#include "input.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "unix.h"

namespace {

using namespace Input;

// One kernel record; the value is given by its four bytes.
std::string record(int64_t sec, int64_t usec, uint16_t type, uint16_t code, uint32_t value) {
  // Seconds start at byte 0, microseconds at 8, type at 16, code at 18 and value at 20, in native
  // byte order. The copies reach up to byte 24, so event_size must not be smaller.
  std::string r(event_size, '\0');
  std::memcpy(r.data(), &sec, 8);
  std::memcpy(r.data() + 8, &usec, 8);
  std::memcpy(r.data() + 16, &type, 2);
  std::memcpy(r.data() + 18, &code, 2);
  std::memcpy(r.data() + 20, &value, 4);
  return r;
}

// A pipe standing in for a device node: the test writes, read_events reads.
class Pipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    close_writer();
  }
  void write(const std::string& bytes) { Unix::write_all(fds_[1], bytes); }
  void close_writer() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    // The -1 lets TearDown call this again after a test has closed the writer, without closing a
    // descriptor that has since been given the same number.
    fds_[1] = -1;
  }
  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

// Records whose code tells their position.
std::string numbered(int from, int count) {
  std::string bytes;
  // The position is also the time in seconds. It has to fit 16 bits, or the code would wrap and no
  // longer tell the records apart.
  for (int i = from; i < from + count; ++i) bytes += record(i, 0, 1, uint16_t(i), 1);
  return bytes;
}

std::vector<int64_t> codes(const std::vector<input_event>& events) {
  std::vector<int64_t> out;
  // std::get throws for any other kind of event, so this helper takes key events only.
  for (const auto& e : events) out.push_back(std::get<EV_KEY>(e.evtype).code);
  return out;
}

TEST_F(Pipe, OneRecordGivesOneEvent) {
  write(record(5, 6, 1, 30, 1));
  EXPECT_EQ(read_events(reader()), (std::vector<input_event>{{5, 6, EV_KEY{30, keypress::PRESS}}}));
}

TEST_F(Pipe, AtMostEightEventsPerCallInBufferOrder) {
  write(numbered(0, 8));
  EXPECT_EQ(codes(read_events(reader())), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));

  // Eleven records wait in the pipe: the first call takes 10 to 17 and leaves 18 to 20 for the
  // second, so nothing beyond the eighth is lost.
  write(numbered(10, 11));
  EXPECT_EQ(codes(read_events(reader())), (std::vector<int64_t>{10, 11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(codes(read_events(reader())), (std::vector<int64_t>{18, 19, 20}));
}

TEST_F(Pipe, ClosedWriterIsEndOfFile) {
  close_writer();
  EXPECT_THROW(read_events(reader()), End_of_file);
}

TEST_F(Pipe, LengthNotAWholeNumberOfRecordsIsAFailure) {
  // With 24-byte records, 25 is one record and a byte, and 47 is a byte short of two. The whole
  // record at the front is not returned in either case.
  for (size_t length : {25, 47}) {
    write(numbered(0, 2).substr(0, length));
    try {
      read_events(reader());
      ADD_FAILURE() << length << " bytes gave events";
    } catch (const Failure& f) {
      EXPECT_EQ(f.text, "partial read of input event");
    }
  }
}

TEST_F(Pipe, FailingReadIsAUnixErrorOfRead) {
  // The write end is open but not for reading, and -1 is not open at all; read reports EBADF for
  // both.
  for (int fd : {writer(), -1}) {
    try {
      read_events(fd);
      ADD_FAILURE() << "read of " << fd << " gave events";
    } catch (const Unix::Unix_error& e) {
      EXPECT_EQ(e.code, EBADF);
      EXPECT_EQ(e.call, "read");
      EXPECT_EQ(e.arg, "");
    }
  }
}

TEST_F(Pipe, RecordsDecodeByTypeAndValue) {
  constexpr int64_t sec = 0x123456789ab;  // beyond 32 bits
  constexpr int64_t usec = 999999;
  // The value's bits are read as signed, so 0xffffffff gives -1 and 0x80000000 gives -2147483648,
  // while type and code stay unsigned up to 65535. EV_SYN drops code and value. A key value other
  // than 0, 1 or 2, or a type without its own form, keeps all three numbers in EV_UNK.
  const struct {
    uint16_t type, code;
    uint32_t value;
    evtype decoded;
  } cases[] = {
      {0, 0, 0, EV_SYN{}},
      {0, 7, 9, EV_SYN{}},
      {1, 30, 0, EV_KEY{30, keypress::RELEASE}},
      {1, 30, 1, EV_KEY{30, keypress::PRESS}},
      {1, 30, 2, EV_KEY{30, keypress::REPEAT}},
      {1, 30, 3, EV_UNK{1, 30, 3}},
      {1, 30, 0xffffffff, EV_UNK{1, 30, -1}},
      {2, 8, 0xffffffff, EV_REL{8, -1}},
      {3, 0, 512, EV_ABS{0, 512}},
      {4, 4, 30, EV_MSC{4, 30}},
      {5, 1, 1, EV_UNK{5, 1, 1}},
      {17, 2, 5, EV_UNK{17, 2, 5}},
      {65535, 65535, 0x80000000, EV_UNK{65535, 65535, -2147483648}},
      {1, 65535, 1, EV_KEY{65535, keypress::PRESS}},
  };
  std::string bytes;
  for (const auto& c : cases) bytes += record(sec, usec, c.type, c.code, c.value);
  write(bytes);

  std::vector<input_event> events;
  // Fourteen records need more than one call of at most eight. The loop stops by count, because
  // another read of the drained pipe would block while the writer is open.
  while (events.size() < std::size(cases))
    for (auto& e : read_events(reader())) events.push_back(e);
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i], (input_event{sec, usec, cases[i].decoded}))
        << "case " << i << ": " << show_input_event(events[i]);
}

TEST_F(Pipe, TimeStampsAreTakenWhole) {
  // Negative seconds, out-of-range microseconds and the int64_t limits come through unchanged: the
  // times are neither normalised nor checked.
  write(record(-1, INT64_MIN, 0, 0, 0) + record(INT64_MAX, -1, 1, 2, 1));
  EXPECT_EQ(read_events(reader()),
            (std::vector<input_event>{{-1, INT64_MIN, EV_SYN{}},
                                      {INT64_MAX, -1, EV_KEY{2, keypress::PRESS}}}));
}

TEST(Printers, OneLineForms) {
  EXPECT_EQ(show_keypress(keypress::RELEASE), "RELEASE");
  EXPECT_EQ(show_keypress(keypress::PRESS), "PRESS");
  EXPECT_EQ(show_keypress(keypress::REPEAT), "REPEAT");
  // EV_KEY carries a pair and is wrapped in parentheses; the kinds with named fields print as
  // records without them.
  const std::pair<evtype, const char*> cases[] = {
      {EV_SYN{}, "EV_SYN"},
      {EV_KEY{30, keypress::PRESS}, "(EV_KEY (30, PRESS))"},
      {EV_UNK{1, 30, 7}, "EV_UNK {ev_type = 1; code = 30; value = 7}"},
      {EV_REL{8, -1}, "EV_REL {axis = 8; value = -1}"},
      {EV_ABS{0, 512}, "EV_ABS {axis = 0; value = 512}"},
      {EV_MSC{4, 30}, "EV_MSC {code = 4; value = 30}"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(show_evtype(e), text);
  EXPECT_EQ(show_input_event({12, 345, EV_SYN{}}),
            "{ time_sec = 12; time_usec = 345; evtype = EV_SYN }");
  EXPECT_EQ(show_input_event({-1, 0, EV_KEY{2, keypress::REPEAT}}),
            "{ time_sec = -1; time_usec = 0; evtype = (EV_KEY (2, REPEAT)) }");
}

// On one line this event would take 124 characters; broken after time_usec, the two lines have 53
// and 72.
TEST(Printers, LongEventBreaksBetweenRecordFields) {
  // The record's box breaks before the field that does not fit; the payload
  // then fits whole on the new line, two columns in.
  EXPECT_EQ(show_input_event({1700000000123456789, 999999, EV_UNK{65535, 65535, -2147483648}}),
            "{ time_sec = 1700000000123456789; time_usec = 999999;\n"
            "  evtype = EV_UNK {ev_type = 65535; code = 65535; value = -2147483648} }");
}

}  // namespace
