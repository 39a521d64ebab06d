// Reading a recipients file: its encoding, plain lines or CSV records, the message text's
// placeholders, and every bad line reported with its number. One pass over the file's
// bytes; numbers seen are kept in a hash set.

#include "app/BulkFile.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "app/OutboxConsts.h"
#include "support/SysUtils.h"

namespace lork {

namespace {

// A UTF-8 byte order mark; a file that starts with it is taken as UTF-8 without a check of the
// whole file.
constexpr std::string_view Bom = "\xEF\xBB\xBF";
// The leftmost header cell that matches any of these names, ignoring ASCII case, becomes the
// number column.
constexpr std::string_view NumberColumns[] = {"number", "msisdn", "phone", "mobile", "recipient"};
constexpr std::string_view TextColumns[] = {"text", "message"};

// Length of the valid UTF-8 sequence at aText[aPos] and its code point; 0 when invalid.
std::size_t Utf8At(std::string_view aText, std::size_t aPos, char32_t& aCode) {
  // Byte aPos+i is read unchecked, so callers pass aPos < size, and the length check below runs
  // before any byte past the first is read.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(aText[aPos + i]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    aCode = c;
    return 1;
  }
  // The lead byte gives the length, and C0, C1 and F5 to FF are refused, so overlong two-byte
  // forms never pass. For example, C3 A9 gives n 2 and code 0x03<<6 | 0x29 = U+00E9.
  std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || aPos + n > aText.size()) return 0;
  char32_t code = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    // Each continuation byte must match 10xxxxxx; a broken sequence, or one cut short by the end
    // of the text, returns 0.
    if ((b(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (b(i) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  aCode = code;
  return n;
}

bool ValidUtf8(std::string_view aText) {
  char32_t code = 0;
  for (std::size_t i = 0; i < aText.size();) {
    const std::size_t n = Utf8At(aText, i, code);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Strips spaces, tabs and carriage returns, so CRLF lines lose their carriage return; all-blank
// text gives an empty view.
std::string_view Trim(std::string_view aText) {
  const std::size_t first = aText.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return aText.substr(first, aText.find_last_not_of(" \t\r") - first + 1);
}

bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One record: its fields and the line it starts on.
struct TRecord {
  int Line = 0;
  std::vector<std::string> Fields;
  // The text ended inside a quoted field; such a record is reported, not used.
  bool OpenQuote = false;
};

// Reads records from the file's text: plain lines, or CSV (RFC 4180, quoted fields may span
// lines) with aDelimiter. Skips blank lines and comments.
class TRecordReader {
public:
  TRecordReader(std::string_view aText, char aDelimiter) : FText(aText), FDelimiter(aDelimiter) {}
  int Lines() const { return FLine; }

  // Skips blank and #-comment lines by their trimmed form. It then returns the line as one trimmed
  // field when the delimiter is 0, or hands the line's start to ReadCsv. FLine counts the lines
  // consumed, so a record's Line is FLine+1.
  bool Next(TRecord& aRecord) {
    for (;;) {
      if (FPos >= FText.size()) return false;
      const std::size_t end = std::min(FText.find('\n', FPos), FText.size());
      const std::string_view line = FText.substr(FPos, end - FPos);
      const std::string_view trimmed = Trim(line);
      if (trimmed.empty() || trimmed[0] == '#') {
        ++FLine;
        FPos = end + 1;
        continue;
      }
      aRecord = TRecord();
      aRecord.Line = FLine + 1;
      if (FDelimiter == 0) {
        ++FLine;
        FPos = end + 1;
        aRecord.Fields.emplace_back(trimmed);
        return true;
      }
      ReadCsv(aRecord);
      return true;
    }
  }

private:
  // Consumes bytes from a line's start up to a newline outside quotes, or to the end of the text.
  // A quote opens a quoted field only when the field so far is blank. Inside quotes, "" gives one
  // quote, and newlines are kept and counted. After the closing quote, bytes before the next
  // delimiter are dropped, so "a""b" x, gives a"b. Quoted fields keep their spaces, while unquoted
  // ones are trimmed.
  void ReadCsv(TRecord& aRecord) {
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (;;) {
      // The last line had no newline, so it is counted here; still being quoted means an unclosed
      // quote.
      if (FPos >= FText.size()) {
        aRecord.OpenQuote = quoted;
        ++FLine;
        break;
      }
      const char c = FText[FPos++];
      if (quoted) {
        if (c == '"') {
          if (FPos < FText.size() && FText[FPos] == '"') {
            field += '"';
            ++FPos;
          } else {
            quoted = false;
          }
        } else {
          if (c == '\n') ++FLine;
          field += c;
        }
      } else if (c == '"' && Trim(field).empty() && !wasQuoted) {
        field.clear();
        quoted = wasQuoted = true;
      } else if (c == FDelimiter || c == '\n') {
        aRecord.Fields.push_back(wasQuoted ? field : std::string(Trim(field)));
        field.clear();
        wasQuoted = false;
        if (c == '\n') {
          ++FLine;
          return;
        }
      } else if (!wasQuoted) {
        field += c;
      }
    }
    aRecord.Fields.push_back(wasQuoted ? field : std::string(Trim(field)));
  }

  std::string_view FText;
  char FDelimiter;
  std::size_t FPos = 0;
  int FLine = 0;
};

// A piece of the message text: literal text, or the column it takes in.
struct TPiece {
  std::string Text;
  // -1 marks a literal piece, or a placeholder whose name matched no column, which is reported.
  int Column = -1;
};

} // namespace

// Keeps digits and drops the separators " -./()". A "+" is kept only before any digit and as the
// first byte after spaces or opening brackets. Any other byte abandons the phone form. For
// example, "(+420) 601-000.123" gives "+420601000123".
std::string BulkNumber(std::string_view aText) {
  const std::string_view text = Trim(aText);
  std::string number;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') number += c;
    else if (c == '+' && number.empty() && i == text.find_first_not_of(" (")) number += c;
    else if (std::string_view(" -./()").find(c) == std::string_view::npos) {
      number.clear();
      break;
    }
  }
  // The phone form needs a digit and at most 15 characters including the "+"; otherwise the
  // trimmed text is tried as an alias.
  if (!number.empty() && number != "+" && number.size() <= 15) return number;
  // An alias: the platform takes an address of more than 15 characters as one.
  if (text.size() <= 15) return std::string();
  // An alias may not hold control bytes, spaces, commas, semicolons or DEL, so
  // "news-service-alerts" (19 bytes) comes back unchanged.
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == ';' || c == 0x7F) return std::string();
  return std::string(text);
}

std::string BulkProblemText(const TBulkProblem& aProblem) {
  return aProblem.Line > 0 ? Format(SBulkLine, aProblem.Line, aProblem.Message)
                           : Format(SBulkTextLine, aProblem.Message);
}

TBulkList ReadBulkFile(std::istream& aIn, const TBulkOptions& aOptions) {
  TBulkList list;
  std::string bytes{std::istreambuf_iterator<char>(aIn), std::istreambuf_iterator<char>()};
  std::string_view text = bytes;
  const bool bom = text.substr(0, Bom.size()) == Bom;
  if (bom) text.remove_prefix(Bom.size());
  // With a BOM the file counts as UTF-8 even if invalid; bad sequences then surface per field as
  // SBulkBadUtf8.
  const bool utf8 = bom || ValidUtf8(text);
  list.Latin1 = !utf8;
  // Counts newlines plus one for an unterminated last line: "a\nb" gives 2, "a\n" gives 1 and
  // empty text gives 0.
  list.Lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) +
               (!text.empty() && text.back() != '\n' ? 1 : 0);

  // A field as the program's 8-bit text; the first character that does not fit goes to aBad.
  const auto toLatin1 = [utf8](std::string_view aField, std::string& aOut, std::optional<char32_t>& aBad) {
    aOut.clear();
    if (!utf8) {
      aOut = aField;
      return true;
    }
    char32_t code = 0;
    for (std::size_t i = 0; i < aField.size();) {
      const std::size_t n = Utf8At(aField, i, code);
      if (n == 0) return false;
      // aBad keeps the first unmappable code point until the caller resets it, so it covers the
      // number and every placeholder field of a record.
      if (code > 0xFF && !aBad) aBad = code;
      // Code points up to U+00FF become one byte (U+00E9 becomes 0xE9), and higher ones become
      // '?'.
      aOut += static_cast<char>(code > 0xFF ? '?' : code);
      i += n;
    }
    return true;
  };

  // The header: a first record with a delimiter and a number column makes the file CSV.
  char delimiter = 0;
  std::vector<std::string> header;
  int headerLine = 0;
  {
    TRecordReader plain(text, 0);
    TRecord first;
    if (plain.Next(first)) {
      const std::string& line = first.Fields[0];
      std::size_t best = 0;
      // The delimiter is whichever of comma, semicolon and tab occurs most in the first record,
      // with ties going to the earlier one in that order, so "a;b,c" picks the comma. If none
      // occurs, the file stays plain.
      for (const char d : {',', ';', '\t'}) {
        const std::size_t n = static_cast<std::size_t>(std::count(line.begin(), line.end(), d));
        if (n > best) {
          best = n;
          delimiter = d;
        }
      }
      if (delimiter) {
        // The header is re-read as CSV on its own, so a quoted header cell cannot span lines.
        TRecordReader csv(std::string_view(line), delimiter);
        TRecord names;
        csv.Next(names);
        header = names.Fields;
        headerLine = first.Line;
      }
    }
  }
  int numberColumn = 0, textColumn = -1;
  if (delimiter) {
    numberColumn = -1;
    for (std::size_t i = 0; i < header.size() && numberColumn < 0; ++i)
      for (const std::string_view name : NumberColumns)
        if (SameAscii(header[i], name)) numberColumn = static_cast<int>(i);
    // Without a number column no lines are read, and Csv stays false.
    if (numberColumn < 0) {
      list.Problems.push_back({headerLine, SBulkNoNumberColumn});
      return list;
    }
    list.Csv = true;
    list.NumberColumn = header[static_cast<std::size_t>(numberColumn)];
    for (std::size_t i = 0; i < header.size() && textColumn < 0; ++i)
      for (const std::string_view name : TextColumns)
        if (SameAscii(header[i], name)) textColumn = static_cast<int>(i);
  }

  // The message text, cut at its placeholders once.
  std::vector<TPiece> pieces;
  const std::string& source = aOptions.Text;
  // With no message text, each row's text column becomes the whole message as a single placeholder
  // piece.
  if (source.empty()) {
    if (textColumn < 0) list.Problems.push_back({0, SBulkNoTextColumn});
    else pieces.push_back({std::string(), textColumn});
  }
  for (std::size_t i = 0; i < source.size();) {
    if (pieces.empty() || pieces.back().Column >= 0) pieces.emplace_back();
    const char c = source[i];
    // close is the next brace of either kind, and a placeholder needs it to be "}" with at least
    // one byte in between. For example, "Hi {name}, {{x}}" gives "Hi ", the name column and ",
    // {x}", while "{}" and an unclosed "{" stay literal.
    const std::size_t close = c == '{' ? source.find_first_of("{}", i + 1) : std::string::npos;
    if ((c == '{' || c == '}') && i + 1 < source.size() && source[i + 1] == c) {
      pieces.back().Text += c;
      i += 2;
    } else if (close != std::string::npos && source[close] == '}' && close > i + 1) {
      const std::string name(Trim(std::string_view(source).substr(i + 1, close - i - 1)));
      int column = -1;
      for (std::size_t k = 0; k < header.size() && column < 0; ++k)
        if (SameAscii(header[k], name)) column = static_cast<int>(k);
      // A plain file accepts only {number}, which stands for column 0.
      if (!delimiter && SameAscii(name, "number")) column = 0;
      if (column < 0) list.Problems.push_back({0, Format(delimiter ? SBulkUnknownColumn : SBulkNoColumns, name)});
      pieces.push_back({std::string(), column});
      i = close + 1;
    } else {
      pieces.back().Text += c;
      ++i;
    }
  }

  // A message text that cannot be made gives no recipient a text; the lines are still checked.
  const bool textBroken = !list.Problems.empty();
  std::unordered_set<std::string> seen;
  TRecordReader reader(text, delimiter);
  TRecord record;
  std::string field, message;
  std::optional<char32_t> bad;
  // The main reader meets the same first record as the header pass did, so that record is skipped
  // once here.
  bool atHeader = delimiter != 0;
  while (reader.Next(record)) {
    if (atHeader) {
      atHeader = false;
      continue;
    }
    const auto problem = [&](std::string aMessage) { list.Problems.push_back({record.Line, std::move(aMessage)}); };
    if (record.OpenQuote) {
      problem(SBulkOpenQuote);
      continue;
    }
    const auto column = [&](int aIndex) -> std::string_view {
      return static_cast<std::size_t>(aIndex) < record.Fields.size() ? std::string_view(record.Fields[aIndex])
                                                                       : std::string_view();
    };
    bad.reset();
    if (!toLatin1(column(numberColumn), field, bad)) {
      problem(SBulkBadUtf8);
      continue;
    }
    if (Trim(field).empty()) {
      problem(SBulkNoNumber);
      continue;
    }
    // A number that holds a character above U+00FF is reported as bad, shown with '?' in its
    // place.
    const std::string number = bad ? std::string() : BulkNumber(field);
    if (number.empty()) {
      problem(Format(SBulkBadNumber, std::string(Trim(field))));
      continue;
    }
    message.clear();
    bool broken = false;
    for (const TPiece& piece : pieces) {
      message += piece.Text;
      if (piece.Column < 0) continue;
      // In a plain file every placeholder is {number}, and each gets the cleaned number rather
      // than the raw line.
      if (!delimiter) {
        message += number;
      } else if (toLatin1(column(piece.Column), field, bad)) {
        message += field;
      } else {
        broken = true;
      }
    }
    // The first matching problem wins, in this order. A duplicate is counted only once its line is
    // otherwise good, and its number enters seen even when a broken message text keeps every
    // recipient out. Length is measured in bytes of the 8-bit message.
    if (broken) problem(SBulkBadUtf8);
    else if (bad) problem(Format(SBulkUnmappable, static_cast<unsigned>(*bad)));
    else if (!pieces.empty() && message.empty()) problem(SBulkEmptyText);
    else if (message.size() > aOptions.MaxTextLength)
      problem(Format(SBulkTextTooLong, message.size(), aOptions.MaxTextLength));
    else if (!seen.insert(number).second) ++list.Duplicates;
    else if (!textBroken) list.Recipients.push_back({record.Line, number, message});
  }
  return list;
}

} // namespace lork
