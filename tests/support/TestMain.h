#pragma once
// The guards every test process runs under (see TestMain.cpp).

// Define this (returning true) in a test executable that needs a private network namespace:
// each test process then gets its own loopback, so ports 37, 80 and 123 are its own.
bool KelvorTestWantsPrivateNetwork();

// Checks shared by the core and the widget test mains; exits the process on a failed guard.
// Returns false when the run only lists tests (test discovery at build time).
bool KelvorTestGuards(int argc, char** argv);
// Installs the per-test simulated clock file.
void KelvorTestInstallListeners();
