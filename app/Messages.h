// The outcome messages of a run: the program shows them, and the read-me
// in the zip quotes them (app/LiesMich.cpp).
#pragma once

extern const char* const UpdatedMessage;
extern const char* const FilesMissingMessage;
