#include "application.h"

int main(int argc, char *argv[])
{
    return kestrelpix::runApplication(argc, argv);
}
