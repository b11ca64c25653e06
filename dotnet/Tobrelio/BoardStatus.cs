namespace Tobrelio
{
    /// <summary>The result of the library's calls, with the values of the C header's Status_ names.</summary>
    public enum BoardStatus : ushort
    {
        /// <summary>The operation completed.</summary>
        Ok = 0,
        /// <summary>The board number is outside 0 to 15, the board is not open, or the address given for a result is null.</summary>
        BadBoard = 1,
        /// <summary>Sending the request to the board or receiving its reply failed; the board stays open.</summary>
        TransferFailed = 2,
        /// <summary>Open: this program has the board open already; it stays open and usable.
        /// (A board that another program holds gives <see cref="NotFound"/>.)</summary>
        AlreadyOpen = 3,
        /// <summary>Open and List: more than 16 boards are attached; no board was asked for its number.</summary>
        TooManyInterfaces = 4,
        /// <summary>The board was found but could not be opened.</summary>
        OpenFailed = 5,
        /// <summary>Open: no attached board reports the number. A board that another program
        /// holds cannot be asked for its number, so it counts as not attached.</summary>
        NotFound = 6,
    }
}
