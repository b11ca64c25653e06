using System;

namespace Tobrelio
{
    /// <summary>
    /// A call into the library failed; <see cref="Status"/> says how. The
    /// message is the status's meaning in words, after the board it concerns:
    /// "board 3: no attached board reports this number".
    /// </summary>
    public class BoardException : Exception
    {
        /// <summary>A failure with <paramref name="status"/> that concerns no one board (listing the boards).</summary>
        public BoardException(BoardStatus status)
            : base(StatusText(status))
        {
            Status = status;
        }

        /// <summary>A failure with <paramref name="status"/> on board <paramref name="boardNumber"/>, named first in the message.</summary>
        public BoardException(int boardNumber, BoardStatus status)
            : base("board " + boardNumber + ": " + StatusText(status))
        {
            Status = status;
            BoardNumber = boardNumber;
        }

        /// <summary>The status the library returned.</summary>
        public BoardStatus Status { get; private set; }

        /// <summary>The board the failure concerns; null when it concerns no one board.</summary>
        public int? BoardNumber { get; private set; }

        /// <summary>
        /// The meaning of a status in words, as Tobrel_StatusText in tobrelio.h
        /// gives it: a lower-case sentence without a final full stop.
        /// </summary>
        public static string StatusText(BoardStatus status)
        {
            switch (status)
            {
                case BoardStatus.Ok:
                    return "the operation completed";
                case BoardStatus.BadBoard:
                    return "the board number is outside 0 to 15, the board is not open, or the address given for a result is null";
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
