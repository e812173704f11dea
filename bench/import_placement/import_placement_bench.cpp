// The planning of one import insert (the file's text and the model's proposals in, the block and
// its position out) over generated leading regions made only of import statements, the worst
// case for the scanner: every statement is a unit and the block goes after the last one. Each
// plan is made as the edit and the create make it: with the position of the change, here the
// first line of code below the imports (in a PHP file that position picks the namespace the block
// goes into). Each language at 100 KB and at 1 MB (ten times the lines); the repetitions of all of
// them run interleaved in a shuffled order, so that load on the machine falls on every row alike.
// Printed: the median per row and the ratio of the 1 MB median to the 100 KB one (linear work
// gives about 10). Targets: 1 MB planned in 20 ms or less, the ratio at most 12. With "region" as
// the second argument the leading region's reading alone is timed (the lines split and the site
// found, without the proposals' filtering against every line of the file).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "services/imports/imports.h"

namespace {

struct Shape {
  const char* name;
  const char* path;
  std::string (*line)(size_t i);
  const char* head;  // before the statements
  const char* tail;  // after them: the first code
  std::string proposal;
};

std::string JsReexport(size_t i) { return fmt::format("export * from \"./module_{}\";\n", i); }
std::string JsImport(size_t i) { return fmt::format("import {{ a{0}, b{0} }} from \"./module_{0}\";\n", i); }
std::string PyImport(size_t i) { return fmt::format("from package_{0} import name_{0}\n", i); }
std::string GoSpec(size_t i) { return fmt::format("\t\"example.com/module_{}\"\n", i); }
std::string RustUse(size_t i) { return fmt::format("use crate::module_{0}::Item{0};\n", i); }
std::string PhpUse(size_t i) { return fmt::format("use App\\Module{0}\\Item{0};\n", i); }
std::string JavaImport(size_t i) { return fmt::format("import com.example.module{0}.Item{0};\n", i); }

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"js export * from", "index.ts", JsReexport, "", "\nexport const x = 1;\n", "import { y } from \"./y\";"},
      {"js import { } from", "index.js", JsImport, "'use strict';\n", "\nconsole.log(1);\n",
       "import { y } from \"./y\";"},
      {"python from-import", "m.py", PyImport, "\"\"\"Doc.\"\"\"\n", "\nx = 1\n", "import json"},
      {"go import group", "m.go", GoSpec, "package m\n\nimport (\n", ")\n\nfunc f() {}\n", "import \"os\""},
      {"rust use", "lib.rs", RustUse, "//! Docs.\n#![allow(dead_code)]\n", "\nfn f() {}\n", "use std::fs;"},
      {"php use", "A.php", PhpUse, "<?php\ndeclare(strict_types=1);\nnamespace App;\n", "\nclass A {}\n",
       "use Foo\\Baz;"},
      {"java import", "A.java", JavaImport, "package a;\n", "\nclass A {}\n", "import b.D;"},
  };
  return shapes;
}

std::string Region(const Shape& shape, size_t bytes) {
  std::string out = shape.head;
  for (size_t i = 0; out.size() < bytes; ++i) out += shape.line(i);
  out += shape.tail;
  return out;
}

struct Row {
  const Shape* shape;
  size_t bytes;
  std::string text;
  imports::textPos change;  // the first line of code, below the imports
  std::vector<double> ms;
};

// The line of the code below the imports: every tail ends in one line of code and a line break.
imports::textPos FirstCode(const std::string& text) {
  return imports::textPos{static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) - 1, 0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const bool region_only = argc > 2 && std::string_view(argv[2]) == "region";
  std::vector<Row> rows;
  for (const Shape& shape : Shapes()) {
    for (size_t bytes : {size_t{100} << 10, size_t{1} << 20}) {
      std::string text = Region(shape, bytes);
      const imports::textPos change = FirstCode(text);
      rows.push_back({&shape, bytes, std::move(text), change, {}});
    }
  }
  std::vector<size_t> order;
  for (int r = 0; r < reps; ++r) {
    for (size_t k = 0; k < rows.size(); ++k) order.push_back(k);
  }
  std::mt19937 rng(42);
  std::shuffle(order.begin(), order.end(), rng);
  size_t sink = 0;
  for (size_t k : order) {
    Row& row = rows[k];
    const auto t0 = std::chrono::steady_clock::now();
    if (region_only) {
      sink += static_cast<size_t>(imports::importPlanner(row.text, row.shape->path, row.change).at().line);
    } else {
      const imports::importInsertion plan =
          imports::planImportInsert(row.text, row.shape->path, {row.shape->proposal}, row.change);
      sink += plan.text.size() + static_cast<size_t>(plan.at.line);
    }
    const auto t1 = std::chrono::steady_clock::now();
    row.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  fmt::print("{:<22} {:>10} {:>10} {:>12} {:>12} {:>8}\n", "shape", "100KB lines", "1MB lines", "100KB ms", "1MB ms",
             "ratio");
  for (size_t k = 0; k + 1 < rows.size(); k += 2) {
    const Row& small = rows[k];
    const Row& large = rows[k + 1];
    const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    const double a = Median(small.ms);
    const double b = Median(large.ms);
    fmt::print("{:<22} {:>10} {:>10} {:>12.3f} {:>12.3f} {:>8.2f}\n", small.shape->name, lines(small.text),
               lines(large.text), a, b, b / a);
  }
  fmt::print("({}; {} repetitions per row, interleaved; checksum {})\n",
             region_only ? "the leading region alone" : "the whole plan", reps, sink);
  return 0;
}
