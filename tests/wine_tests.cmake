# The end-to-end cases once more, against kelvane.exe under Wine: configure
# with -DKELVANE_WINDOWS_EXE=/path/to/kelvane.exe (./build.sh test does).
# The entries carry the label "wine" and need WINEPREFIX to name a prefix
# made for the run, with its server started (./build.sh makes both).

target_sources(kelvane_e2e_tests PRIVATE e2e_windows_test.cpp)

set(KELVANE_WINDOWS_EXE "" CACHE FILEPATH "kelvane.exe to run the end-to-end tests against under Wine")

# Cases that are POSIX by nature and do not run against the Windows build:
# gtest patterns, in one place. A case that only makes sense on POSIX says so
# in its name ("PosixOnly") or is named here.
set(KELVANE_POSIX_ONLY_TESTS
  "*PosixOnly*"
)
# Cases that still hold POSIX host details in their expectations and wait
# to ask kelvane_runner.h for them; none at present.
set(KELVANE_WINE_PENDING_TESTS)

if(KELVANE_WINDOWS_EXE)
  find_program(KELVANE_WINE NAMES wine wine64 PATHS /usr/lib/wine REQUIRED)
  list(JOIN KELVANE_POSIX_ONLY_TESTS ":" posix_only)
  list(JOIN KELVANE_WINE_PENDING_TESTS ":" pending)
  if(pending)
    string(APPEND posix_only ":${pending}")
  endif()
  # Wine starts each program slowly but runs many side by side: the cases are
  # split into shards that ctest runs in parallel, all in one prefix.
  set(shards 8)
  math(EXPR last_shard "${shards} - 1")
  foreach(shard RANGE ${last_shard})
    add_test(NAME wine.e2e.${shard} COMMAND kelvane_e2e_tests "--gtest_filter=*-${posix_only}")
    set_tests_properties(wine.e2e.${shard} PROPERTIES
      LABELS wine
      ENVIRONMENT "KELVANE_TEST_HOST=wine;KELVANE_EXE=${KELVANE_WINDOWS_EXE};KELVANE_WINE=${KELVANE_WINE};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
  endforeach()
  # The Windows build's code page tables against the host's converter.
  get_filename_component(windows_build_dir ${KELVANE_WINDOWS_EXE} DIRECTORY)
  add_test(NAME wine.code_page_tables COMMAND ${KELVANE_WINE} ${windows_build_dir}/kelvane_code_page_check.exe)
  set_tests_properties(wine.code_page_tables PROPERTIES LABELS wine)
  # The statically linked kelvane.exe needs no DLL beside it.
  find_program(KELVANE_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump)
  if(KELVANE_MINGW_OBJDUMP)
    add_test(NAME wine.static_exe COMMAND ${CMAKE_COMMAND}
      -DOBJDUMP=${KELVANE_MINGW_OBJDUMP} -DEXE=${KELVANE_WINDOWS_EXE}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_static_exe.cmake)
    set_tests_properties(wine.static_exe PROPERTIES LABELS wine)
  endif()
endif()
