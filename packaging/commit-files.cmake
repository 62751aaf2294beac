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
# What the version says of the commit ("9789b27", "9789b27, modified" or
# "commit unknown"), the commit and its date are asked of
# packaging/source-commit, the one reader of its form; a clone that git
# refuses to read gives a warning with git's reason.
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

# source_commit_says(FIELD VAR): what packaging/source-commit --get FIELD
# reads in BUILD_DIR/source-commit.
function(source_commit_says field var)
  execute_process(COMMAND sh ${SOURCE_DIR}/packaging/source-commit --get ${field}
                          ${BUILD_DIR}/source-commit
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packaging/source-commit --get ${field} failed with status ${status}")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()
source_commit_says(commit commit)
source_commit_says(version words)
set(zknew_version "${PROJECT_VERSION} (${words})")

set(source_archive zknew-${PROJECT_VERSION}-source.tar.gz)
if(NOT commit STREQUAL "")
  source_commit_says(date date)
  source_commit_says(modified modified)
  set(zknew_source_line "Built from the commit ${commit} of")
  if(modified STREQUAL "")
    set(zknew_date_line "${date}; its source is the release's ${source_archive}.")
  else()
    set(zknew_date_line "${date}, with changes that were not committed: no release.")
  endif()
else()
  # A clone whose commit git would not tell: git's reason, and its fix.
  if(EXISTS ${SOURCE_DIR}/.git)
    source_commit_says(reason reason)
    string(REPLACE "\n" "\n  " reason "${reason}")
    message(WARNING "zknew names no commit (\"commit unknown\"): ${reason}")
  endif()
  set(zknew_source_line "Built from a source that names no commit: neither a clone of")
  set(zknew_date_line "the repository nor an unpacked source archive.")
endif()
set(zknew_version_line "zknew ${zknew_version}")

file(CONFIGURE OUTPUT ${HEADER} CONTENT
     "// The version and the commit of the source, for --version (packaging/commit-files.cmake).\n#define ZKNEW_VERSION \"@zknew_version@\"\n"
     @ONLY)
configure_file(${README_IN} ${README_OUT} @ONLY NEWLINE_STYLE ${NEWLINE_STYLE})
