// lane-signal with its signal panel painted through Qt's backing store, as
// on a display whose visual the X server's pictures cannot serve: the
// pixels tst_lamppictures holds the pictures to.
#include "application.h"
#include "form.h"
#include "startup.h"

int main(int argc, char** argv)
{
    tk::PaintWithoutPictures();
    return tk::Run(argc, argv, "lane-signal", console::Start);
}
