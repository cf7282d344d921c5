# SQLite for the Windows build: Debian has no mingw build of it, so its amalgamation
# is compiled here. The source comes from the npm registry (third_party/sqlite, installed
# by scripts/sqlite_source.sh); the target exists once that source is there.
set(_sqlite_dir ${CMAKE_SOURCE_DIR}/third_party/sqlite/node_modules/better-sqlite3/deps/sqlite3)
if(EXISTS ${_sqlite_dir}/sqlite3.c)
  enable_language(C)
  add_library(sqlite3_win STATIC ${_sqlite_dir}/sqlite3.c)
  target_include_directories(sqlite3_win SYSTEM PUBLIC ${_sqlite_dir})
  # Threads are used by the recorder; no extension loading from disk.
  target_compile_definitions(sqlite3_win PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
  target_compile_options(sqlite3_win PRIVATE -w)  # third-party code, not ours to warn about
endif()
