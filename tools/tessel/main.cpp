// tessel: encodes a kvsrvr.cfg settings file into kvsrvr.set.
int main()
{
    return 1;
}
