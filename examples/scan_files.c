/* Scans the Rust files named on the command line with librscan and prints
 * what each defines, imports and mentions:
 *
 *   scan_files src/lib.rs src/main.rs
 *
 * Ends with status 1 when a file cannot be read or is not accepted. */
#include <rscan/rscan.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads a whole file into memory; returns NULL when it cannot. */
static char* read_file(const char* path, size_t* length) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  size_t capacity = 4096, size = 0;
  char* data = malloc(capacity);
  while (data != NULL) {
    size += fread(data + size, 1, capacity - size, file);
    if (size < capacity) break;
    char* bigger = realloc(data, capacity *= 2);
    if (bigger == NULL) free(data);
    data = bigger;
  }
  int failed = ferror(file);
  fclose(file);
  if (failed) {
    free(data);
    return NULL;
  }
  *length = size;
  return data;
}

int main(int argc, char** argv) {
  int status = 0;
  printf("librscan %s\n", rscan_version());
  for (int i = 1; i < argc; ++i) {
    size_t length = 0;
    char* source = read_file(argv[i], &length);
    if (source == NULL) {
      fprintf(stderr, "%s: cannot read\n", argv[i]);
      status = 1;
      continue;
    }
    /* No excluded lines: NULL, 0. */
    rscan_result* result = rscan_scan(source, length, NULL, 0);
    free(source);
    if (result == NULL) {
      fprintf(stderr, "out of memory\n");
      return 1;
    }
    if (!rscan_result_ok(result)) {
      fprintf(stderr, "%s: %s\n", argv[i], rscan_result_error(result));
      status = 1;
    } else {
      size_t n;
      printf("%s:\n", argv[i]);
      for (size_t k = 0; k < rscan_result_definition_count(result); ++k) {
        const char* name = rscan_result_definition(result, k, &n);
        printf("  defines %.*s\n", (int)n, name);
      }
      for (size_t k = 0; k < rscan_result_import_count(result); ++k) {
        size_t m;
        const char* local = rscan_result_import_local_name(result, k, &n);
        const char* path = rscan_result_import_full_path(result, k, &m);
        printf("  imports %.*s as %.*s\n", (int)m, path, (int)n, local);
      }
      for (size_t k = 0; k < rscan_result_path_count(result); ++k) {
        const char* text = rscan_result_path_text(result, k, &n);
        printf("  line %llu: %.*s\n", (unsigned long long)rscan_result_path_line(result, k), (int)n, text);
      }
    }
    rscan_result_free(result);
  }
  return status;
}
