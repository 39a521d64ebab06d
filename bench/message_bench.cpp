// Reading one large message the way a callback arrives: 64 KiB, 1 MiB and 16 MiB
// documents, flat (many items, each with an attribute), tiny items, nested (99 levels
// around one large value), items of eight attributes each and one tag holding every
// attribute, against pugixml parsing the same bytes. The time per byte of ours should
// not depend on the nesting (compare the flat and nested ratios), and the memory held at
// the peak of a read, beyond the document itself, is reported as "peak_x" (times the
// document's size) for ours and the baseline alike.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ReadPair.h"
#include "lork/LORKXML.h"

#if __has_include(<pugixml.hpp>)
#include <pugixml.hpp>
#define LORK_HAVE_PUGIXML 1
#endif

using namespace lork;

// Every allocation of this program is counted, so that the peak of a read can be told.
namespace {
std::atomic<long long> Live{0};
std::atomic<long long> Peak{0};

void* Counted(std::size_t aSize) {
  void* p = std::malloc(aSize + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = aSize;
  const long long now = Live.fetch_add(static_cast<long long>(aSize)) + static_cast<long long>(aSize);
  long long peak = Peak.load();
  while (now > peak && !Peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}

void Uncounted(void* aPointer) {
  if (!aPointer) return;
  char* p = static_cast<char*>(aPointer) - 16;
  Live.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(p)));
  std::free(p);
}
} // namespace

void* operator new(std::size_t aSize) { return Counted(aSize); }
void* operator new[](std::size_t aSize) { return Counted(aSize); }
void operator delete(void* aPointer) noexcept { Uncounted(aPointer); }
void operator delete[](void* aPointer) noexcept { Uncounted(aPointer); }
void operator delete(void* aPointer, std::size_t) noexcept { Uncounted(aPointer); }
void operator delete[](void* aPointer, std::size_t) noexcept { Uncounted(aPointer); }

namespace {

const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<message command=\"receive\" type=\"mms-xml\">\r\n";

// Items with an attribute each, as an MMS's recipients come: about 40 bytes an item.
std::string FlatDocument(std::size_t aSize) {
  std::string doc = Head;
  for (int i = 0; doc.size() + 64 < aSize; ++i)
    doc += "<dst type=\"to\">42060" + std::to_string(1000000 + i) + "</dst>\r\n";
  return doc + "</message>";
}

// The smallest items a platform could send: 10 bytes each, no attributes.
std::string TinyDocument(std::size_t aSize) {
  std::string doc = Head;
  while (doc.size() + 24 < aSize) doc += "<i>1</i>\r\n";
  return doc + "</message>";
}

// Items made of attributes: eight short ones on each self-closing element.
std::string AttributesDocument(std::size_t aSize) {
  std::string doc = Head;
  while (doc.size() + 96 < aSize)
    doc += "<a k0=\"v0\" k1=\"v1\" k2=\"v2\" k3=\"v3\" k4=\"v4\" k5=\"v5\" k6=\"v6\" k7=\"v7\"/>\r\n";
  return doc + "</message>";
}

// One element whose start tag holds every attribute of the document.
std::string OneTagDocument(std::size_t aSize) {
  std::string doc = Head + "<a";
  for (int i = 0; doc.size() + 48 < aSize; ++i) doc += " k" + std::to_string(i % 1000) + "=\"v\"";
  return doc + "/>\r\n</message>";
}

// 99 containers around one value that fills the rest.
std::string NestedDocument(std::size_t aSize) {
  std::string open, close;
  for (int i = 0; i < 99; ++i) {
    open += "<level" + std::to_string(i) + ">";
    close = "</level" + std::to_string(i) + ">" + close;
  }
  const std::size_t frame = Head.size() + open.size() + close.size() + 40;
  return Head + open + "<content>" + std::string(aSize > frame ? aSize - frame : 1, 'x') + "</content>" + close +
         "</message>";
}

void ReportPeak(benchmark::State& aState, long long aBefore, std::size_t aSize) {
  aState.counters["peak_x"] = static_cast<double>(Peak.load() - aBefore) / static_cast<double>(aSize);
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * aSize));
}

void OursRead(benchmark::State& aState, const std::string& aDoc) {
  int items = 0;
  Peak = Live.load();
  const long long before = Live.load();
  for (auto _ : aState) {
    TLORKXML x;
    x.SetData(aDoc);
    items = x.Count();
    benchmark::DoNotOptimize(items);
  }
  ReportPeak(aState, before, aDoc.size());
  aState.counters["items"] = items;
}

#ifdef LORK_HAVE_PUGIXML
void BaselineRead(benchmark::State& aState, const std::string& aDoc) {
  Peak = Live.load();
  const long long before = Live.load();
  for (auto _ : aState) {
    pugi::xml_document doc;
    doc.load_buffer(aDoc.data(), aDoc.size());
    benchmark::DoNotOptimize(doc.first_child());
  }
  ReportPeak(aState, before, aDoc.size());
}
constexpr TReadBody BaselineReadIfAny = BaselineRead;
#else
constexpr TReadBody BaselineReadIfAny = nullptr;
#endif

} // namespace

int main(int argc, char** argv) {
#ifdef LORK_HAVE_PUGIXML
  pugi::set_memory_management_functions([](std::size_t aSize) -> void* { return Counted(aSize); }, Uncounted);
#endif
  struct TCase {
    std::string Name;
    std::string Doc;
  };
  static std::vector<TCase> cases;
  for (const auto& [label, size] : {std::pair<const char*, std::size_t>{"64KiB", 64u << 10}, {"1MiB", 1u << 20},
                                    {"16MiB", 16u << 20}}) {
    cases.push_back({std::string("BM_Message_Flat_") + label, FlatDocument(size)});
    cases.push_back({std::string("BM_Message_Tiny_") + label, TinyDocument(size)});
    cases.push_back({std::string("BM_Message_Nested_") + label, NestedDocument(size)});
    cases.push_back({std::string("BM_Message_Attributes_") + label, AttributesDocument(size)});
    cases.push_back({std::string("BM_Message_OneTag_") + label, OneTagDocument(size)});
  }
  for (const auto& c : cases) RegisterReadPair(c.Name, &c.Doc, benchmark::kMillisecond, OursRead, BaselineReadIfAny);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
