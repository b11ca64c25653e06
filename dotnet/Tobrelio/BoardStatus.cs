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
        /// <summary>The board is already open (by this program or another one).</summary>
        AlreadyOpen = 3,
        /// <summary>Open and List: more than 16 boards are attached; no board was asked for its number.</summary>
        TooManyInterfaces = 4,
        /// <summary>The board was found but could not be opened.</summary>
        OpenFailed = 5,
        /// <summary>No attached board reports the number.</summary>
        NotFound = 6,
    }
}
