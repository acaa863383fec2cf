# The one place the versions and dates come from.
#
# The program's version and its date are those the main window shows ("Version 1.06 (25. 02.
# 2000)"): the upstream version of the first entry of debian/changelog, and the date below. The
# package is the changelog's whole version with its Debian revision ("quendral (1.06-1) unstable;
# ...") and the date of its trailer (" -- Name <mail>  Thu, 24 Dec 2026 06:00:00 +0000").
# Sets QUENDRAL_VERSION (1.06), QUENDRAL_PROGRAM_DATE (25. 02. 2000) and QUENDRAL_PROGRAM_ISO_DATE
# (2000-02-25), QUENDRAL_PACKAGE_VERSION (1.06-1) and QUENDRAL_RELEASE_DATE (2026-12-24, the
# package's).
set(QUENDRAL_PROGRAM_DATE "25. 02. 2000")
string(REGEX REPLACE "^([0-9][0-9])\\. ([0-9][0-9])\\. ([0-9][0-9][0-9][0-9])$" "\\3-\\2-\\1"
       QUENDRAL_PROGRAM_ISO_DATE "${QUENDRAL_PROGRAM_DATE}")

set(changelog ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} changelog_lines)
set(QUENDRAL_VERSION)
set(QUENDRAL_PACKAGE_VERSION)
set(QUENDRAL_RELEASE_DATE)
foreach(line IN LISTS changelog_lines)
  if(NOT QUENDRAL_VERSION AND line MATCHES "^quendral \\(([0-9][0-9.]*)-([0-9][0-9a-z.~+]*)\\) ")
    set(QUENDRAL_VERSION ${CMAKE_MATCH_1})
    set(QUENDRAL_PACKAGE_VERSION ${CMAKE_MATCH_1}-${CMAKE_MATCH_2})
  elseif(QUENDRAL_VERSION AND line MATCHES
         "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9:]+) ")
    set(day ${CMAKE_MATCH_1})
    set(month_name ${CMAKE_MATCH_2})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${month_name} month)
    math(EXPR month "${month} + 1")
    if(month LESS 10)
      set(month 0${month})
    endif()
    if(day LESS 10)
      set(day 0${day})
    endif()
    set(QUENDRAL_RELEASE_DATE ${year}-${month}-${day})
    break()
  endif()
endforeach()
if(NOT QUENDRAL_VERSION OR NOT QUENDRAL_RELEASE_DATE)
  message(FATAL_ERROR "debian/changelog: no version-revision and date in its first entry")
endif()
unset(changelog)
unset(changelog_lines)
