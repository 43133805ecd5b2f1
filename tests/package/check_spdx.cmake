# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/spdx-check on a small tree of every kind of file it knows: what it
# finds, where --fix puts the line, and what it leaves alone.
# cmake -DSCRIPT=... -DWORK=... -P check_spdx.cmake
cmake_policy(VERSION 3.25)
set(gpl "SPDX-License-Identifier: GPL-3.0-or-later")
# name, content before, content after --fix
set(cases
  "a.cpp|#include <QString>\n|// ${gpl}\n#include <QString>\n"
  "sub/b.h|#pragma once\n|// ${gpl}\n#pragma once\n"
  "empty.h||// ${gpl}\n"
  "CMakeLists.txt|add_subdirectory(x)\n|# ${gpl}\nadd_subdirectory(x)\n"
  "mod.cmake|set(x 1)\n|# ${gpl}\nset(x 1)\n"
  # The words in a string are no licence line.
  "words.cmake|set(x \"SPDX-License-Identifier: MIT\")\n|# ${gpl}\nset(x \"SPDX-License-Identifier: MIT\")\n"
  "tool.sh|#!/bin/sh\necho hi\n|#!/bin/sh\n# ${gpl}\necho hi\n"
  "scripts/run|#!/usr/bin/env bash\nexit 0\n|#!/usr/bin/env bash\n# ${gpl}\nexit 0\n"
  "form.ui|<?xml version=\"1.0\"?>\n<ui/>\n|<?xml version=\"1.0\"?>\n<!-- ${gpl} -->\n<ui/>\n"
  "res.qrc|<RCC/>\n|<!-- ${gpl} -->\n<RCC/>\n"
  "x.metainfo.xml|<?xml version=\"1.0\"?>\n<component/>\n|<?xml version=\"1.0\"?>\n<!-- SPDX-License-Identifier: CC0-1.0 -->\n<component/>\n"
  "man/x.1.in|.TH X 1\n|.\\\" ${gpl}\n.TH X 1\n"
  "x.desktop|[Desktop Entry]\n|# ${gpl}\n[Desktop Entry]\n"
  "70-x.rules|SUBSYSTEM==\"hidraw\"\n|# ${gpl}\nSUBSYSTEM==\"hidraw\"\n"
  # Not sources: documentation, data, a file that names another licence.
  "README.md|# Title\n|# Title\n"
  "corpus/data|5 128 0\n|5 128 0\n"
  "build/gen.cpp|int x{}\n|int x{}\n"
  "other.cpp|// SPDX-License-Identifier: MIT\nint x{}\n|// SPDX-License-Identifier: MIT\nint x{}\n")

set(failures "")
file(REMOVE_RECURSE "${WORK}")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 before)
  file(WRITE "${WORK}/${name}" "${before}")
endforeach()

execute_process(COMMAND bash "${SCRIPT}" "${WORK}" RESULT_VARIABLE rc ERROR_VARIABLE listed
                OUTPUT_QUIET)
if(NOT rc EQUAL 1)
  string(APPEND failures "check before --fix: exit ${rc}, not 1\n")
endif()
foreach(name a.cpp sub/b.h empty.h CMakeLists.txt words.cmake tool.sh scripts/run form.ui res.qrc
             x.metainfo.xml man/x.1.in x.desktop 70-x.rules other.cpp)
  if(NOT listed MATCHES "(^|\n)${name}: ")
    string(APPEND failures "check does not list ${name}:\n${listed}\n")
  endif()
endforeach()
foreach(name README.md corpus/data build/gen.cpp)
  if(listed MATCHES "(^|\n)${name}: ")
    string(APPEND failures "check lists ${name}, which is no source\n")
  endif()
endforeach()

foreach(round 1 2)
  execute_process(COMMAND bash "${SCRIPT}" --fix "${WORK}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # The file with another licence stays listed: a person decides.
  if(NOT rc EQUAL 1 OR NOT err MATCHES "other\\.cpp: another licence")
    string(APPEND failures "--fix round ${round}: exit ${rc}: ${out}${err}\n")
  endif()
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 2 after)
    file(READ "${WORK}/${name}" have)
    if(NOT have STREQUAL after)
      string(APPEND failures "${name} after --fix round ${round}:\n${have}\nnot\n${after}\n")
    endif()
  endforeach()
endforeach()
file(REMOVE "${WORK}/other.cpp")
execute_process(COMMAND bash "${SCRIPT}" "${WORK}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  string(APPEND failures "check after --fix: exit ${rc}: ${err}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
