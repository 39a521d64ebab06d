#pragma once
// A recipients file of a bulk send, read and checked before anything is queued: one number
// or alias per line, or CSV with a header line that names the number column ("number",
// "msisdn", "phone", "mobile" or "recipient", any letter case) and other columns that the
// message text takes in through {column} placeholders. Blank lines and lines starting with
// "#" are skipped. The file is UTF-8 (a byte order mark is allowed) or, when it is not valid
// UTF-8, Latin-1; the messages are 8-bit text, so a character above U+00FF is an error.
// Each number is sent once: a later line with the same number (spaces, dashes, dots,
// slashes and brackets ignored) is counted and left out.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace lork {

// A recipients file is read whole before it is checked.
inline constexpr std::size_t MaxBulkFileSize = 256u * 1024u * 1024u;

struct TBulkOptions {
  // The message text (8-bit, as the program holds text) with {column} placeholders ("{{" and
  // "}}" stand for braces). Empty: each row's own text from a column "text" or "message".
  std::string Text;
  std::size_t MaxTextLength = 160;
};

struct TBulkRecipient {
  int Line = 0;
  std::string Number; // as sent: trimmed, separators removed from a phone number
  std::string Text;   // the message for this recipient, 8-bit
};

struct TBulkProblem {
  int Line = 0; // 0: the message text itself
  std::string Message;
};

struct TBulkList {
  std::vector<TBulkRecipient> Recipients; // file order, each number once; none when the text is bad
  std::vector<TBulkProblem> Problems;     // line order; nothing may be queued while there are any
  int Duplicates = 0;                     // lines left out since their number came earlier
  int Lines = 0;                          // lines in the file
  bool Csv = false;
  std::string NumberColumn; // the header's name of the number column
  bool Latin1 = false;      // the file was not UTF-8
};

TBulkList ReadBulkFile(std::istream& aIn, const TBulkOptions& aOptions);
// "line 12: ..." ("the message text: ..." for line 0).
std::string BulkProblemText(const TBulkProblem& aProblem);

// A number as it is sent and compared: a phone number ("+" and up to 15 characters of
// digits) without its separators; an alias (longer than 15 characters, no spaces, commas or
// semicolons) trimmed. Empty when aText is neither.
std::string BulkNumber(std::string_view aText);

} // namespace lork
