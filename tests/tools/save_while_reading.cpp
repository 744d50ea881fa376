// Holds FILE open for reading as the studio's reads hold the files it
// watches, and meanwhile saves NEW over it as an editor does that keeps a
// backup: the old file moved aside, the new one moved into its place.
// Exit status 0 when the save went through while FILE was held, 1 when it
// was refused, 2 when FILE could not be opened.
#include "file_read.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fputs("usage: save_while_reading FILE NEW\n", stderr);
        return 2;
    }
    std::string path = argv[1];
    FILE *held = openToRead(path);
    if (held == nullptr) {
        fprintf(stderr, "save_while_reading: cannot open %s\n", argv[1]);
        return 2;
    }
    // Wine refuses to move a file over one that is open, however it is
    // shared, so the old file is moved aside first, as such editors do.
    std::string aside = path + ".bak";
    bool saved = rename(path.c_str(), aside.c_str()) == 0 && rename(argv[2], path.c_str()) == 0;
    if (!saved) {
        perror("save_while_reading: the save was refused");
    }
    fclose(held);
    return saved ? 0 : 1;
}
