// The top-level "id" and "method" of a line that cannot be decoded whole: one longer than the
// line limit, one cut off, one nested deeper than the parser goes. Such a line may still be a
// request the client waits to hear about, or the reply a host request waits for; neither must
// wait for ever. The reading takes the line's bytes as they pass, in pieces, and keeps none of
// them but the id's own text (up to kMaxKeptId bytes by default): its memory does not grow with
// the line.
//
// Members are matched as the record reader matches them: the name equal to "id" or "method" with
// ASCII letters in any case (escapes decoded), and of several the last one counts. Inside nested
// values only strings and brackets are followed; a line that breaks the JSON grammar at the top
// level stops being read there, keeping what it had found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rpc {

class TopLevelScan {
 public:
  // An id longer than this is not kept, unless the reader keeps more; a reply to its request then
  // carries a null id.
  static constexpr size_t kMaxKeptId = 1024;

  enum class Shape { kNone, kObject, kArray, kOther };

  // max_kept_id: the longest id text kept. A line held whole anyway may keep an id of any length.
  explicit TopLevelScan(size_t max_kept_id = kMaxKeptId) : max_kept_id_(max_kept_id) {}

  // The next bytes of the line (without its line feed).
  void Feed(std::string_view bytes);
  void Reset() { *this = TopLevelScan(max_kept_id_); }

  // What the line's first non-blank byte opens: an object, an array (a batch), anything else; kNone
  // while only blanks have passed.
  Shape shape() const { return shape_; }
  // An "id" member has begun.
  bool HasId() const { return id_.begun; }
  // The last id's exact text when it is whole (its end was seen), one JSON string or number or
  // null, and kept: to be written back as it came.
  std::optional<std::string_view> IdText() const;
  // A "method" member whose value is not null has begun: the line is a request, not a reply.
  bool HasMethod() const { return method_begun_ && !method_null_; }
  // The top-level object was read to its closing brace: a member not found is not there.
  bool ReadWhole() const { return closed_; }

 private:
  enum class State : uint8_t {
    kStart,       // before the first non-blank byte
    kKeyOrEnd,    // in the top-level object, before a member name or its closing brace
    kKey,         // in a member name
    kKeyEscape,   // after a backslash in a member name
    kKeyHex,      // in the four hex digits of a \u escape in a member name
    kColon,       // after a member name
    kValue,       // after the colon
    kString,      // in a top-level string value
    kStringEscape,
    kStringHex,
    kScalar,      // in a number or a literal (true, false, null)
    kNested,      // inside an object or array value
    kNestedString,
    kNestedEscape,
    kCommaOrEnd,  // after a member's value
    kDone,        // past the top-level value, or read no further
  };
  enum class Target : uint8_t { kOther, kId, kMethod };

  void Step(char c);
  void BeginValue(char c);
  void EndValue();
  void KeyChar(uint32_t c);
  void Keep(char c);
  // Checks one byte of a string value's UTF-8 (false: invalid there).
  bool Utf8Byte(unsigned char c);

  struct Id {
    bool begun = false;
    bool whole = false;
    bool valid = true;  // as JSON, so far
    bool is_number = false;
    std::string kept;   // up to max_kept_id_ bytes
    bool overflow = false;
  };

  size_t max_kept_id_;
  State state_ = State::kStart;
  Shape shape_ = Shape::kNone;
  Target target_ = Target::kOther;
  uint64_t depth_ = 0;   // kNested: open brackets below the top level
  char key_[8]{};        // the member name, lower-cased, while it can still be one we look for
  uint8_t key_len_ = 0;
  bool key_other_ = false;  // the name is none we look for
  uint32_t hex_ = 0;
  uint8_t hex_digits_ = 0;
  uint8_t utf8_need_ = 0;  // continuation bytes still due in a string value
  unsigned char utf8_lo_ = 0x80, utf8_hi_ = 0xBF;  // the range of the next continuation byte
  char scalar_first_ = 0;
  Id id_;
  bool method_begun_ = false;
  bool method_null_ = false;
  bool closed_ = false;
};

// The integer an id names, for matching a reply to the daemon's own (integer) request ids: a
// number with an integral value in the int64 range (7, 7.0, 7e0), or a string holding one ("7").
std::optional<int64_t> IdNumber(std::string_view id_text);

}  // namespace rpc
