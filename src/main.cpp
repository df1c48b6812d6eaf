/*
 * Starts the client with the command-line arguments and returns its exit status.
 */
#include "app/app.h"

int main(int argc, char **argv)
{
    return vexa::runClient(argc, argv);
}
