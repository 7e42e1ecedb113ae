// Parses Dart files with the tree-sitter Dart grammar and prints
// file:line:column for every node that the parser had to invent (MISSING) or
// could not fit into the grammar (ERROR). No Dart SDK runs on the build
// machines; this catches what a compiler would reject before it looks at
// types.
//
// Exit status: 0 when every file parses cleanly, 1 when any has a syntax
// error, 2 when a file cannot be read or the grammar cannot be loaded.

#include <tree_sitter/api.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

extern "C" const TSLanguage* tree_sitter_dart(void);

namespace corvane {
namespace {

// Tree-sitter counts columns in bytes; editors count characters.
unsigned CharacterColumn(const std::string& source, const TSNode& node) {
  const uint32_t start = ts_node_start_byte(node);
  const TSPoint point = ts_node_start_point(node);
  unsigned column = 1;
  for (uint32_t i = start - point.column; i < start && i < source.size(); ++i) {
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return column;
}

void Report(const char* path,
            const std::string& source,
            const TSNode& node,
            const std::string& what) {
  std::printf("%s:%u:%u: %s\n", path, ts_node_start_point(node).row + 1,
              CharacterColumn(source, node), what.c_str());
}

// Walks only the subtrees that hold an error, so that a clean file costs one
// check of its root.
int ReportErrors(const char* path, const std::string& source, TSTree* tree) {
  int errors = 0;
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  bool more = true;
  while (more) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    if (ts_node_is_missing(node)) {
      Report(path, source, node,
             std::string("missing \"") + ts_node_type(node) + "\"");
      ++errors;
    } else if (ts_node_is_error(node)) {
      Report(path, source, node, "syntax error");
      ++errors;
    }
    if (ts_node_has_error(node) && ts_tree_cursor_goto_first_child(&cursor)) {
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
  if (errors == 0 && ts_node_has_error(ts_tree_root_node(tree))) {
    Report(path, source, ts_tree_root_node(tree), "syntax error");
    errors = 1;
  }
  return errors;
}

bool ReadFile(const char* path, std::string& contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  contents.assign(std::istreambuf_iterator<char>(in),
                  std::istreambuf_iterator<char>());
  return !in.bad();
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.dart...\n", argv[0]);
    return 2;
  }
  TSParser* parser = ts_parser_new();
  if (!ts_parser_set_language(parser, tree_sitter_dart())) {
    std::fprintf(stderr,
                 "dart_syntax_check: the grammar's ABI version %u "
                 "does not suit this runtime\n",
                 ts_language_abi_version(tree_sitter_dart()));
    ts_parser_delete(parser);
    return 2;
  }
  int status = 0;
  int files_with_errors = 0;
  for (int i = 1; i < argc; ++i) {
    std::string source;
    if (!ReadFile(argv[i], source)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      status = 2;
      continue;
    }
    TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(),
                                          static_cast<uint32_t>(source.size()));
    if (!tree) {
      std::fprintf(stderr, "%s: the parser gave up\n", argv[i]);
      status = 2;
      continue;
    }
    if (ReportErrors(argv[i], source, tree) > 0) {
      ++files_with_errors;
      if (status == 0) {
        status = 1;
      }
    }
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  std::printf("dart_syntax_check: %d file(s), %d with syntax errors\n",
              argc - 1, files_with_errors);
  return status;
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  return corvane::Run(argc, argv);
}
