// Conversion and writing of a getFullAXTree answer of a large page.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <string>

#include "daemon/actions/accessibility_model.h"
#include "daemon/base/json_writer.h"

namespace {

namespace json = boost::json;

// A tree with four children per node and the mix of node kinds a form-heavy page gives: ignored
// containers, text, buttons with their name sources, text boxes, links.
std::string generateAnswer(int count) {
  std::string out = R"({"nodes":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    std::string children;
    // The tree is numbered like a heap in an array: node i has the children 4i+1 to 4i+4, cut off
    // at count. With count 7, node 0 lists 1 to 4, node 1 lists 5 and 6, and the others get an
    // empty list.
    for (int c = 4 * i + 1; c <= 4 * i + 4 && c < count; ++c) {
      children += fmt::format("{}\"{}\"", children.empty() ? "" : ",", c);
    }
    // (i - 1) / 4 is the inverse of the child formula: node 6 names parent 1, which lists 6 among
    // its children. The two must change together or the links contradict each other. The parent 0
    // computed for the root is thrown away just below.
    std::string links = fmt::format(R"("parentId":"{}","childIds":[{}],"backendDOMNodeId":{})",
                                    i > 0 ? (i - 1) / 4 : 0, children, i + 100);
    // The root has no parent, so its links are built anew without parentId and with a frameId. As
    // 0 % 5 is 0, the root is also one of the ignored nodes.
    if (i == 0)
      links = fmt::format(R"("childIds":[{}],"backendDOMNodeId":1,"frameId":"8E1C0AA5F1D2B6E4")",
                          children);
    // The kind follows from the index alone, so a given count yields the same text on each run,
    // and at 5000 or 50000 nodes each kind is exactly a fifth of them.
    switch (i % 5) {
      case 0:
        // These texts are fmt format strings: a literal brace is doubled and a single {} takes the
        // next argument. The links go in as an argument, so their content is not read as format
        // text.
        out += fmt::format(
            R"({{"nodeId":"{}","ignored":true,"ignoredReasons":[{{"name":"uninteresting","value":{{"type":"boolean","value":true}}}}],"role":{{"type":"role","value":"none"}},"chromeRole":{{"type":"internalRole","value":0}},{}}})",
            i, links);
        break;
      case 1:
        out += fmt::format(
            R"({{"nodeId":"{}","ignored":false,"role":{{"type":"internalRole","value":"StaticText"}},"chromeRole":{{"type":"internalRole","value":158}},"name":{{"type":"computedString","value":"Paragraph text number {} of the page","sources":[{{"type":"contents","value":{{"type":"computedString","value":"Paragraph text number {} of the page"}}}}]}},"properties":[],{}}})",
            i, i, i, links);
        break;
      case 2:
        out += fmt::format(
            R"({{"nodeId":"{}","ignored":false,"role":{{"type":"role","value":"button"}},"chromeRole":{{"type":"internalRole","value":9}},"name":{{"type":"computedString","value":"Submit {}","sources":[{{"type":"relatedElement","attribute":"aria-labelledby"}},{{"type":"attribute","attribute":"aria-label"}},{{"type":"relatedElement","nativeSource":"label"}},{{"type":"contents","value":{{"type":"computedString","value":"Submit {}"}}}},{{"type":"attribute","attribute":"title","superseded":true}}]}},"properties":[{{"name":"invalid","value":{{"type":"token","value":"false"}}}},{{"name":"focusable","value":{{"type":"booleanOrUndefined","value":true}}}}],{}}})",
            i, i, i, links);
        break;
      case 3:
        out += fmt::format(
            R"({{"nodeId":"{}","ignored":false,"role":{{"type":"role","value":"textbox"}},"chromeRole":{{"type":"internalRole","value":170}},"name":{{"type":"computedString","value":"Email","sources":[{{"type":"relatedElement","attribute":"aria-labelledby"}},{{"type":"attribute","attribute":"aria-label"}},{{"type":"relatedElement","value":{{"type":"computedString","value":"Email"}},"nativeSource":"label","nativeSourceValue":{{"type":"nodeList","relatedNodes":[{{"backendDOMNodeId":{},"text":"Email"}}]}}}},{{"type":"attribute","attribute":"title","superseded":true}},{{"type":"placeholder","attribute":"placeholder","attributeValue":{{"type":"string","value":"you@example.com"}},"superseded":true}}]}},"value":{{"type":"string","value":"user{}@example.com"}},"properties":[{{"name":"invalid","value":{{"type":"token","value":"false"}}}},{{"name":"focusable","value":{{"type":"booleanOrUndefined","value":true}}}},{{"name":"editable","value":{{"type":"token","value":"plaintext"}}}},{{"name":"settable","value":{{"type":"booleanOrUndefined","value":true}}}},{{"name":"multiline","value":{{"type":"boolean","value":false}}}},{{"name":"readonly","value":{{"type":"boolean","value":false}}}},{{"name":"required","value":{{"type":"boolean","value":true}}}}],{}}})",
            i, i + 7, i, links);
        break;
      default:
        out += fmt::format(
            R"({{"nodeId":"{}","ignored":false,"role":{{"type":"role","value":"link"}},"chromeRole":{{"type":"internalRole","value":110}},"name":{{"type":"computedString","value":"Read more","sources":[{{"type":"contents","value":{{"type":"computedString","value":"Read more"}}}}]}},"properties":[{{"name":"focusable","value":{{"type":"booleanOrUndefined","value":true}}}},{{"name":"url","value":{{"type":"string","value":"https://example.com/articles/{}"}}}},{{"name":"level","value":{{"type":"integer","value":{}}}}}],{}}})",
            i, i, i % 7, links);
        break;
    }
  }
  out += "]}";
  return out;
}

// Holds one answer twice, as text and as the value parsed from that text, so the benchmarks that
// read text and those that convert a value work on the same nodes.
struct Fixture {
  std::string text;
  json::value answer;
};

// Builds the answer for a size on first use and keeps it until the program ends. The benchmarks
// call it before their loop, so generation and parsing stay out of the timing. The returned
// reference stays valid when another size is added, because std::map does not move its elements.
const Fixture& fixture(int count) {
  static std::map<int, Fixture> cache;
  auto [it, added] = cache.try_emplace(count);
  if (added) {
    it->second.text = generateAnswer(count);
    it->second.answer = json::parse(it->second.text);
  }
  return it->second;
}

// Has to run after the loop, when iterations() is the final count. The library divides the rate
// counter by the measured time: 5000 nodes times 200 iterations in 2 seconds gives 500000 nodes/s.
void setCounters(benchmark::State& state, int count, size_t bytesIn) {
  state.counters["nodes/s"] =
      benchmark::Counter(double(count) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["answer_bytes"] = double(bytesIn);
}

// Parsing the browser's answer, for scale: the daemon pays it before converting.
void BM_ParseAnswer(benchmark::State& state) {
  const Fixture& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    // The arena is made anew in each iteration, so getting and freeing its memory is part of the
    // figure and nothing piles up. The parsed value is a temporary that dies before the arena it
    // lives in.
    json::monotonic_resource arena;
    benchmark::DoNotOptimize(json::parse(f.text, &arena));
  }
  setCounters(state, int(state.range(0)), f.text.size());
}

void BM_Convert(benchmark::State& state) {
  const Fixture& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(brovik::convertProtoAXNodes(f.answer));
  }
  setCounters(state, int(state.range(0)), f.text.size());
}

// The daemon's path: the records read straight from the answer's text, no value tree.
void BM_ReadFromText(benchmark::State& state) {
  const Fixture& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(brovik::readProtoAXNodes(f.text));
  }
  setCounters(state, int(state.range(0)), f.text.size());
}

// The same and the reply text: what one request costs the daemon after the browser's answer.
void BM_ReadFromTextAndAppend(benchmark::State& state) {
  const Fixture& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    // The read result is dereferenced without a check: the text comes from generateAnswer, and a
    // failed read has no records to move on with.
    brovik::AccessibilityTreeResult result{*brovik::readProtoAXNodes(f.text)};
    // A new string in each iteration, so growing the buffer is timed along with the writing.
    std::string out;
    result.appendJson(out);
    benchmark::DoNotOptimize(out);
  }
  setCounters(state, int(state.range(0)), f.text.size());
}

// Conversion, the reply value and its bytes: what one request costs after the parse.
void BM_ConvertAndWrite(benchmark::State& state) {
  const Fixture& f = fixture(int(state.range(0)));
  size_t written = 0;
  for (auto _ : state) {
    brovik::AccessibilityTreeResult result{brovik::convertProtoAXNodes(f.answer)};
    // The reply value is built in this arena and is gone at the end of the next statement, before
    // the arena. The bytes in out have their own storage and don't depend on it.
    json::monotonic_resource arena;
    std::string out = brovik::writeJson(result.toJson(&arena));
    // Keeps the size from the last iteration; the input is the same each time, so one sample is
    // enough for the counter.
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  setCounters(state, int(state.range(0)), f.text.size());
  state.counters["reply_bytes"] = double(written);
}

// Conversion and the reply text written straight from the records.
void BM_ConvertAndAppend(benchmark::State& state) {
  const Fixture& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    brovik::AccessibilityTreeResult result{brovik::convertProtoAXNodes(f.answer)};
    std::string out;
    result.appendJson(out);
    benchmark::DoNotOptimize(out);
  }
  setCounters(state, int(state.range(0)), f.text.size());
}

// Conversion and writing with the reply value in default storage, to show what the arena saves.
void BM_ConvertAndWriteHeap(benchmark::State& state) {
  const Fixture& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    brovik::AccessibilityTreeResult result{brovik::convertProtoAXNodes(f.answer)};
    benchmark::DoNotOptimize(brovik::writeJson(result.toJson()));
  }
  setCounters(state, int(state.range(0)), f.text.size());
}

// Each benchmark runs at both sizes. A cost that grows faster than the node count shows as a lower
// nodes/s at 50000 than at 5000.
BENCHMARK(BM_ParseAnswer)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFromText)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFromTextAndAppend)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAndWrite)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAndAppend)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAndWriteHeap)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
