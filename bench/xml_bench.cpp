// The XML message against pugixml parsing the same bytes: write + read of a small
// message, and reads of generated documents of 64 KiB, 1 MiB and 8 MiB (time should grow
// linearly with size). Pairs are named BM_<case>/ours and BM_<case>/baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "ReadPair.h"
#include "lork/LORKXML.h"

#if __has_include(<pugixml.hpp>)
#include <pugixml.hpp>
// Defined only when the pugixml header is found; every baseline benchmark below is compiled only
// then.
#define LORK_HAVE_PUGIXML 1
#endif

using namespace lork;

namespace {

// Three values beside the command and type, so reading its data back is expected to give a Count
// of 3, as OursWriteRead checks.
TLORKXML ExampleMessage() {
  TLORKXML x;
  x.SetCommand("nick");
  x.SetTypeName("action");
  x.SetTypeValue("add");
  x.SetValues("id", "17");
  x.SetValues("msisdn", "601000001");
  x.SetValues("nick", "Tom");
  return x;
}

// A "receive"-like document of about aSize bytes: leaves, text with entities, a nick list
// container and content with attributes, some 52 bytes per item.
std::string GeneratedDocument(size_t aSize) {
  TLORKXML group;
  auto add = [&](std::string aLine) { group.Add(std::move(aLine)); };
  for (int i = 0; i < 10; ++i) {
    std::string n = std::to_string(100000 + i);
    add("msisdn=420601" + n);
    add("text=" + TLORKXML::EscapeValue("Hello <friend> & \"welcome\" to the game\r\nline " + n));
    add("nick_list#=");
    add("nick_list#nick=Tom" + n);
    add("nick_list#nick=Jerry" + n);
    add("content=QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWg==");
    // Count() - 1 is the item just added, the content line, so the coding attribute lands on it.
    group.Attributes(group.Count() - 1).Add("coding=base64");
    add("err_code=0");
  }
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<message command=\"receive\" type=\"mms\">\r\n";
  std::string body = group.Data();
  // Keeps what follows the end of the message start tag, so the declaration and start tag written
  // by Data are dropped and the fixed head above is used instead.
  body = body.substr(body.find(">\r\n", body.find("<message")) + 3);
  // Drops the closing tag, leaving only the ten records' items to repeat.
  body.resize(body.size() - std::string("</message>").size());
  std::string doc = head;
  while (doc.size() + body.size() + 10 <= aSize || doc.size() == head.size()) doc += body;
  doc += "</message>";
  return doc;
}

void OursWriteRead(benchmark::State& aState) {
  TLORKXML x = ExampleMessage();
  TLORKXML y;
  for (auto _ : aState) {
    // Writing is inside the timed loop, so each iteration costs one write and one read.
    std::string data = x.Data();
    y.SetData(data);
    benchmark::DoNotOptimize(y.Count());
  }
  // Checked outside timing on the last read: a wrong count means the figure did not measure a full
  // read-back.
  if (y.Count() != 3) aState.SkipWithError("example did not read back");
}

void OursRead(benchmark::State& aState, const std::string& aDoc) {
  // One object is reused, so each SetData replaces the previous read and the items counter reports
  // the last one.
  TLORKXML x;
  for (auto _ : aState) {
    x.SetData(aDoc);
    benchmark::DoNotOptimize(x.Count());
  }
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * aDoc.size()));
  aState.counters["items"] = x.Count();
}

#ifdef LORK_HAVE_PUGIXML
// Collects what pugixml saves into one string, so the baseline also pays for a write into memory.
struct TStringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* aData, size_t aSize) override { Text.append(static_cast<const char*>(aData), aSize); }
};

void BaselineWriteRead(benchmark::State& aState) {
  pugi::xml_document doc;
  // Builds the same message as ExampleMessage once, outside timing: the declaration, a message
  // element with two attributes and three text children.
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("message");
  root.append_attribute("command") = "nick";
  root.append_attribute("action") = "add";
  root.append_child("id").text() = "17";
  root.append_child("msisdn").text() = "601000001";
  root.append_child("nick").text() = "Tom";
  pugi::xml_document back;
  for (auto _ : aState) {
    TStringWriter w;
    // Raw format with no indent, so no whitespace is added to what is read back.
    doc.save(w, "", pugi::format_raw);
    back.load_buffer(w.Text.data(), w.Text.size());
    benchmark::DoNotOptimize(back.first_child());
  }
}

void BaselineRead(benchmark::State& aState, const std::string& aDoc) {
  pugi::xml_document doc;
  for (auto _ : aState) {
    doc.load_buffer(aDoc.data(), aDoc.size());
    benchmark::DoNotOptimize(doc.first_child());
  }
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * aDoc.size()));
}
constexpr TReadBody BaselineReadIfAny = BaselineRead;
#else
constexpr TReadBody BaselineReadIfAny = nullptr;
#endif

} // namespace

int main(int argc, char** argv) {
  // Static so the pointers handed to RegisterReadPair stay valid while the benchmarks run; each is
  // generated once, before any timing.
  static const std::string doc64k = GeneratedDocument(64 << 10);
  static const std::string doc1m = GeneratedDocument(1 << 20);
  static const std::string doc8m = GeneratedDocument(8 << 20);

  benchmark::RegisterBenchmark("BM_WriteRead_Example/ours", OursWriteRead);
#ifdef LORK_HAVE_PUGIXML
  benchmark::RegisterBenchmark("BM_WriteRead_Example/baseline", BaselineWriteRead);
#endif
  struct {
    const char* Name;
    const std::string* Doc;
  } reads[] = {{"BM_Read_64KiB", &doc64k}, {"BM_Read_1MiB", &doc1m}, {"BM_Read_8MiB", &doc8m}};
  for (const auto& r : reads) RegisterReadPair(r.Name, r.Doc, benchmark::kMicrosecond, OursRead, BaselineReadIfAny);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
