using System;

namespace Tobrelio
{
    /// <summary>A call into the library failed; <see cref="Status"/> says how.</summary>
    public class BoardException : Exception
    {
        /// <summary>A failure with <paramref name="status"/>, whose meaning in words becomes the message.</summary>
        public BoardException(BoardStatus status)
            : base(StatusText(status))
        {
            Status = status;
        }

        /// <summary>The status the library returned.</summary>
        public BoardStatus Status { get; private set; }

        /// <summary>
        /// The meaning of a status in words, as Tobrel_StatusText in tobrelio.h
        /// gives it: a lower-case sentence without a final full stop.
        /// </summary>
        internal static string StatusText(BoardStatus status)
        {
            switch (status)
            {
                case BoardStatus.Ok:
                    return "the operation completed";
                case BoardStatus.BadBoard:
                    return "the board number is outside 0 to 15 or the board is not open";
                case BoardStatus.TransferFailed:
                    return "sending the request to the board or receiving its reply failed";
                case BoardStatus.AlreadyOpen:
                    return "the board is already open";
                case BoardStatus.TooManyInterfaces:
                    return "more than 16 boards are attached";
                case BoardStatus.OpenFailed:
                    return "the board was found but could not be opened";
                case BoardStatus.NotFound:
                    return "no attached board reports this number";
                default:
                    return "unknown status";
            }
        }
    }
}
