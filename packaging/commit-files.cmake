# The files of a build that name the commit of its source, made at every
# build (cmake -P), each written only when its content changes:
#
#   BUILD_DIR/source-commit   what packaging/source-commit says of the source
#                             (its commit, date and files), which
#                             packaging/pack checks the source against
#   HEADER                    ZKNEW_VERSION, "1.0.0 (9789b27)", for --version
#   README_OUT                README_IN with the version line and two lines
#                             that name the commit and its date (a line a
#                             variable, so that NEWLINE_STYLE ends each one)
#
# The version names the commit by its first 7 digits, followed by
# ", modified" when the tree differs from the commit, or says "commit
# unknown" when nothing tells the commit (see packaging/source-commit); a
# clone that git refuses to read gives a warning with git's reason.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR BUILD_DIR HEADER README_IN README_OUT NEWLINE_STYLE PROJECT_VERSION
                 zknew_system)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "commit-files.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND sh ${SOURCE_DIR}/packaging/source-commit --lenient ${SOURCE_DIR}
                OUTPUT_VARIABLE identity RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packaging/source-commit failed with status ${status}")
endif()
file(CONFIGURE OUTPUT ${BUILD_DIR}/source-commit CONTENT "${identity}" @ONLY)

set(source_archive zknew-${PROJECT_VERSION}-source.tar.gz)
if(identity MATCHES "(^|\n)commit ([0-9a-f]+)\ndate [0-9]+ \\(([^)]*)\\)\n(modified\n)?")
  set(commit ${CMAKE_MATCH_2})
  set(date ${CMAKE_MATCH_3})
  string(SUBSTRING ${commit} 0 7 short)
  set(zknew_source_line "Built from the commit ${commit} of")
  if(CMAKE_MATCH_4)
    set(zknew_version "${PROJECT_VERSION} (${short}, modified)")
    set(zknew_date_line "${date}, with changes that were not committed: no release.")
  else()
    set(zknew_version "${PROJECT_VERSION} (${short})")
    set(zknew_date_line "${date}; its source is the release's ${source_archive}.")
  endif()
else()
  # A clone whose commit git would not tell: git's reason, and its fix.
  if(EXISTS ${SOURCE_DIR}/.git)
    string(REGEX REPLACE "\n# ?" "\n  " reason "${identity}")
    string(REGEX REPLACE "^# No commit: |\n$" "" reason "${reason}")
    message(WARNING "zknew names no commit (\"commit unknown\"): ${reason}")
  endif()
  set(zknew_version "${PROJECT_VERSION} (commit unknown)")
  set(zknew_source_line "Built from a source that names no commit: neither a clone of")
  set(zknew_date_line "the repository nor an unpacked source archive.")
endif()
set(zknew_version_line "zknew ${zknew_version}")

file(CONFIGURE OUTPUT ${HEADER} CONTENT
     "// The version and the commit of the source, for --version (packaging/commit-files.cmake).\n#define ZKNEW_VERSION \"@zknew_version@\"\n"
     @ONLY)
configure_file(${README_IN} ${README_OUT} @ONLY NEWLINE_STYLE ${NEWLINE_STYLE})
