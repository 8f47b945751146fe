// Owns the precompiled GoogleTest header that every test program reuses; it
// is built only for that header.
int main() { return 0; }
