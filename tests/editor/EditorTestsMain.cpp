// The tests and the framework live in the module; this only starts them.
extern "C" int vantorEditorTestsMain (int argc, char** argv);

int main (int argc, char** argv) { return vantorEditorTestsMain (argc, argv); }
