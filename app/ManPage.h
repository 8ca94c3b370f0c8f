// The manual page's writer (app/ManPage.cpp) and the sections it takes from
// app/ManPageSections.cpp.
#pragma once

#include <string>

// Adds a line to the page.
void Put(const std::string& s);

void Environment();
void Examples();
void SeeAlso();
void Copyright();
