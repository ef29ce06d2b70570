// Entry point of the converter, kept in the library so tests can reach it.
#pragma once

int voipconv_main(int argc, char** argv);
